/*
 * Covers endings and refusals in the life of network objects: a session shut down from inside a
 * tick, an object that loses one of its network components, and spawns of templates that cannot be
 * network objects. The templates come from SetupWorld, and Ammo serves as the network component in
 * each of them.
 */
#include <gtest/gtest.h>

#include "engine/transform.h"
#include "net_harness.h"

namespace {

using net_testing::Harness;
using net_testing::Peer;

class Ammo : public net::NetComponent {
 public:
  net::Replicated<int32_t> Count{this, 30};
  int ticks = 0;
  void OnTick() override { ++ticks; }
};

void SetupWorld(engine::World& world) {
  world.RegisterTemplate("Holder", [](engine::SceneObject& root, engine::World& w) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Ammo>();
    // The second Ammo sits on a child, so it can be destroyed while the root and its NetObject
    // live on.
    w.CreateObject("Gun", &root).AddComponent<Ammo>();
  });
  // Carries a network component but no NetObject, which is why spawning it is refused.
  world.RegisterTemplate("Plain", [](engine::SceneObject& root, engine::World&) { root.AddComponent<Ammo>(); });
}

class QuitOnMissingInput : public engine::Component, public net::SessionCallbacks {
 public:
  void OnInputMissing(net::SessionRunner& runner, net::PlayerSlot, net::NetworkInput&) override {
    if (!runner.IsShutdown()) runner.Shutdown(net::ShutdownReason::Ok, false);
  }
};

// Callbacks made from inside the tick may end the session; the tick stops there.
TEST(RunnerLifetimeTest, ShuttingDownFromTheMissingInputCallbackEndsTheTickCleanly) {
  Harness net{6, SetupWorld};
  Peer& host = net.Host();
  Peer& a = net.Client("a");
  net.Client("b");
  // Only a withholds its input, so the session ends while the host still has another client.
  a.runner->SetProvideInput(false);
  {
    engine::WorldScope scope(*host.world);
    host.runnerObject->AddComponent<QuitOnMissingInput>();
  }
  net.StepFrames(10);
  EXPECT_TRUE(host.runner->IsShutdown());
}

// A network component destroyed while its object lives on takes the object's word layout with it: the
// object is despawned rather than run with a dangling component.
TEST(RunnerLifetimeTest, AnObjectThatLosesANetworkComponentIsDespawned) {
  Harness net{8, SetupWorld};
  Peer& host = net.Host();
  Peer& client = net.Client("c");
  net::NetObject* holder = net.Spawn(host, "Holder");
  ASSERT_NE(holder, nullptr);
  const net::NetId id = holder->Id();
  net.StepFrames(10);
  ASSERT_NE(client.runner->FindObject(id), nullptr);
  {
    engine::WorldScope scope(*host.world);
    // Destroys the Gun child alone. The holder pointer is not used after this, as the object is
    // expected to go; the checks look it up by id.
    host.world->Destroy(&holder->Owner().transform.Children()[0]->Owner());
  }
  net.StepFrames(10);
  EXPECT_EQ(host.runner->FindObject(id), nullptr);
  EXPECT_EQ(client.runner->FindObject(id), nullptr);
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error,
                                  "Object 1 of Holder lost a network component while it lived on: it is despawned"));
}

TEST(RunnerLifetimeTest, OnlyTemplatesOfNetworkObjectsAreSpawned) {
  Harness net{8, SetupWorld};
  Peer& host = net.Host();
  EXPECT_EQ(net.Spawn(host, "Plain"), nullptr);
  // No template of this name is registered, so this spawn fails for a different reason than Plain.
  EXPECT_EQ(net.Spawn(host, "Nowhere"), nullptr);
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "Spawn of Plain refused: the template is not a network object"));
  net.StepFrames(2);
  // An Ammo found here would belong to an instance of Plain left behind by the refused spawn.
  EXPECT_EQ(host.world->FindFirst<Ammo>(true), nullptr);
}

}  // namespace
