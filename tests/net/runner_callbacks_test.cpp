/*
 * Ends a host's session from inside one of its own callbacks or ticks and checks that the shutdown
 * happens once, within the same update. Quitter and Listener sit on the host's runner object:
 * Quitter asks for the shutdown in the callback its case selects, and Listener records what is
 * still delivered after that. For the tick case, QuitOnTick on a spawned object calls Quitter
 * instead. One test body runs for each QuitIn value.
 */
#include <gtest/gtest.h>

#include <optional>

#include "net_harness.h"

namespace {

using net_testing::Harness;
using net_testing::Peer;

// Where the quitting target asks for the shutdown.
enum class QuitIn { ReliableData, InputMissing, PlayerJoined, TickHook };

// Asks for a shutdown from one callback, and keeps the task it got.
class Quitter : public engine::Component, public net::SessionCallbacks {
 public:
  QuitIn where = QuitIn::ReliableData;
  // Empty until the shutdown is asked for, which also tells the test whether the chosen callback
  // was reached.
  std::optional<engine::Task<void>> task;

  void Quit(net::SessionRunner& runner) {
    // A callback may come again before the session ends; the first task is kept and no second
    // shutdown is asked for.
    if (!task) task = runner.Shutdown(net::ShutdownReason::Ok, false);
  }
  void OnReliableDataReceived(net::SessionRunner& runner, net::PlayerSlot, std::span<const uint8_t>) override {
    if (where == QuitIn::ReliableData) Quit(runner);
  }
  void OnInputMissing(net::SessionRunner& runner, net::PlayerSlot, net::NetworkInput&) override {
    if (where == QuitIn::InputMissing) Quit(runner);
  }
  void OnPlayerJoined(net::SessionRunner& runner, net::PlayerSlot player) override {
    // Player 0 is let pass and the client, player 1, triggers the shutdown, so Listener should
    // have heard of 0 and nobody else.
    if (where == QuitIn::PlayerJoined && player.id == 1) Quit(runner);
  }
};

// A target after the quitter: what it hears once the session ended under it.
class Listener : public engine::Component, public net::SessionCallbacks {
 public:
  std::vector<int> reliableFrom, missingFor, joined;
  void OnReliableDataReceived(net::SessionRunner&, net::PlayerSlot p, std::span<const uint8_t>) override {
    reliableFrom.push_back(p.id);
  }
  void OnInputMissing(net::SessionRunner&, net::PlayerSlot p, net::NetworkInput&) override {
    missingFor.push_back(p.id);
  }
  void OnPlayerJoined(net::SessionRunner&, net::PlayerSlot p) override { joined.push_back(p.id); }
};

class QuitOnTick : public net::NetComponent {
 public:
  // Set by the test on the host's copy after spawning; a copy where it stays null does nothing in
  // its tick.
  Quitter* quitter = nullptr;
  void OnTick() override {
    if (quitter && HasStateAuthority()) quitter->Quit(*Runner());
  }
};

void SetupWorld(engine::World& world) {
  world.RegisterTemplate("Quitting", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<QuitOnTick>();
  });
}

struct QuitCase {
  const char* name;
  QuitIn where;
};

class RunnerCallbacksTest : public testing::TestWithParam<QuitCase> {};

// Whatever callback asks for it, the shutdown is carried out once, at the end of the update, and the
// targets after the asking one hear nothing more of the ended session.
TEST_P(RunnerCallbacksTest, AShutdownAskedForInsideACallbackIsCarriedOutOnceAtTheUpdatesEnd) {
  const QuitCase& c = GetParam();
  Harness net{11, SetupWorld};
  Peer& host = net.Host();
  Quitter* quitter = nullptr;
  Listener* listener = nullptr;
  {
    engine::WorldScope scope(*host.world);
    // Quitter is added before Listener because the test relies on it being called first; the other
    // way round, Listener would hear the event before the shutdown was asked for.
    quitter = &host.runnerObject->AddComponent<Quitter>();
    listener = &host.runnerObject->AddComponent<Listener>();
    quitter->where = c.where;
  }
  Peer& client = net.AddPeer("client");
  // Without input from the client the host has to report it missing, which the InputMissing case
  // waits for.
  client.runner->SetProvideInput(false);
  net.Start(client, net::SessionMode::Client);
  if (c.where == QuitIn::TickHook) {
    net::NetObject* o = net.Spawn(host, "Quitting");
    ASSERT_NE(o, nullptr);
    o->Owner().Get<QuitOnTick>()->quitter = quitter;
  }
  if (c.where == QuitIn::ReliableData) {
    engine::WorldScope scope(*client.world);
    const std::vector<uint8_t> data{1, 2, 3};
    client.runner->SendReliableData(net::PlayerSlot::Host(), data);
  }
  // Stops at the first step that leaves the host shut down, so the checks below see the state
  // right after that update. The bound of 120 keeps a callback that never comes from hanging the
  // test.
  for (int i = 0; i < 120 && !host.runner->IsShutdown(); ++i) net.Step();
  // An assertion, since the task is dereferenced below.
  ASSERT_TRUE(quitter->task.has_value());
  ASSERT_TRUE(host.runner->IsShutdown());
  EXPECT_TRUE(quitter->task->IsDone()) << "the shutdown waits past the update it was asked for in";
  EXPECT_EQ(host.recorder->shutdowns, std::vector<net::ShutdownReason>{net::ShutdownReason::Ok});
  EXPECT_EQ(host.runner->ObjectCount(), 0u);
  EXPECT_FALSE(host.runner->IsInTick());
  EXPECT_FALSE(host.runner->IsResimulating());
  switch (c.where) {
    case QuitIn::ReliableData:
      EXPECT_TRUE(listener->reliableFrom.empty());
      break;
    case QuitIn::InputMissing:
      EXPECT_TRUE(listener->missingFor.empty());
      break;
    case QuitIn::PlayerJoined:
      EXPECT_EQ(listener->joined, std::vector<int>{0});
      break;
    // The request comes from a component's tick and not from a session callback, so Listener has
    // nothing to compare.
    case QuitIn::TickHook:
      break;
  }
  // Further frames would bring out a second shutdown on the host, and they give the client time to
  // learn that the host has left.
  net.StepFrames(5);
  EXPECT_EQ(host.recorder->shutdowns.size(), 1u);
  EXPECT_EQ(client.recorder->shutdowns, std::vector<net::ShutdownReason>{net::ShutdownReason::HostLeft});
}

INSTANTIATE_TEST_SUITE_P(Callbacks, RunnerCallbacksTest,
                         testing::Values(QuitCase{"ReliableData", QuitIn::ReliableData},
                                         QuitCase{"InputMissing", QuitIn::InputMissing},
                                         QuitCase{"PlayerJoined", QuitIn::PlayerJoined},
                                         QuitCase{"TickHook", QuitIn::TickHook}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

}  // namespace
