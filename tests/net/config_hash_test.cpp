/*
 * Checks that the configuration hash differs when peers could not understand each other and
 * matches when they could, and that a mismatch stops a client from joining. Common registers the
 * baseline, and each Variant then applies one change on top of it, so the change has to run after
 * Common. The same table feeds the direct hash comparison and the connection test, while a
 * separate test checks that describing the layout leaves the world as it was.
 */
#include "net/config_hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/movers.h"
#include "net/net_object.h"
#include "net_harness.h"
#include "support/test_world.h"

namespace {

using net_testing::Harness;
using net_testing::Peer;

class Health : public net::NetComponent {
 public:
  net::Replicated<int32_t> Current{this, 100};
  net::Replicated<bool> Dead{this};
};

class Motion : public net::NetComponent {
 public:
  net::Replicated<engine::Vector3> Velocity{this};
};

// Health with one more member: another build of the same component.
class HealthWithShield : public net::NetComponent {
 public:
  net::Replicated<int32_t> Current{this, 100};
  net::Replicated<bool> Dead{this};
  net::Replicated<float> Shield{this};
};

// Health with a member of another kind.
class HealthInFloats : public net::NetComponent {
 public:
  net::Replicated<float> Current{this, 100.0f};
  net::Replicated<bool> Dead{this};
};

// Static because the test has no handle on the copies built from a template; it must be reset
// before each measurement.
struct Lifecycle {
  static inline int calls = 0;
};

// Has no replicated members, so its part of the layout is an empty pair of brackets.
class Noisy : public net::NetComponent {
 public:
  void OnCreate() override { ++Lifecycle::calls; }
  void OnEnabled() override { ++Lifecycle::calls; }
  void OnDestroyed() override { ++Lifecycle::calls; }
};

struct InputA {
  float x = 0, z = 0;
};
// One float more than InputA, so the record's size differs as well as its members.
struct InputB {
  float x = 0, y = 0, z = 0;
};

template <class... Components>
engine::TemplateBuilder NetTemplate() {
  return [](engine::SceneObject& root, engine::World&) {
    // The NetObject on the root is what makes this a network template. The components follow in
    // the order of the template arguments, which is why swapping Health and Motion gives another
    // layout.
    root.AddComponent<net::NetObject>();
    (root.AddComponent<Components>(), ...);
  };
}

// What both peers of a compatible build register.
void Common(engine::World& world) {
  net::DeclareInputRecord<InputA>(world);
  world.RegisterTemplate("Monster", NetTemplate<Health, Motion>());
  world.RegisterTemplate("Crate", NetTemplate<Health>());
  world.RegisterTemplate("Prop", NetTemplate<net::SyncedTransform>());
  // Has a replicated component but no NetObject, so it stays out of the network layout.
  world.RegisterTemplate("Hud", [](engine::SceneObject& root, engine::World&) { root.AddComponent<Health>(); });
}

struct Variant {
  const char* name;
  std::function<void(engine::World&, net::RunnerSettings&)> change;
  // Whether the changed world must still hash the same as the baseline.
  bool compatible;
};

const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"the same build", [](engine::World&, net::RunnerSettings&) {}, true},
      {"another tick rate", [](engine::World&, net::RunnerSettings& s) { s.tickRate = 30; }, false},
      {"another input record", [](engine::World& w, net::RunnerSettings&) { net::DeclareInputRecord<InputB>(w); },
       false},
      {"a component with one more member",
       [](engine::World& w, net::RunnerSettings&) { w.RegisterTemplate("Crate", NetTemplate<HealthWithShield>()); },
       false},
      {"a member of another kind",
       [](engine::World& w, net::RunnerSettings&) { w.RegisterTemplate("Crate", NetTemplate<HealthInFloats>()); },
       false},
      {"components in another order",
       [](engine::World& w, net::RunnerSettings&) { w.RegisterTemplate("Monster", NetTemplate<Motion, Health>()); },
       false},
      {"a component in a child object changed",
       [](engine::World& w, net::RunnerSettings&) {
         w.RegisterTemplate("Monster", [](engine::SceneObject& root, engine::World& world) {
           // Builds the baseline root first, so the child's extra component is the only
           // difference.
           NetTemplate<Health, Motion>()(root, world);
           world.CreateObject("Arm", &root).AddComponent<Motion>();
         });
       },
       false},
      {"a transform carried in the ground layout",
       [](engine::World& w, net::RunnerSettings&) {
         w.RegisterTemplate("Prop", [](engine::SceneObject& root, engine::World&) {
           root.AddComponent<net::NetObject>();
           // The component list equals the baseline's; only the pose layout differs, and that
           // alone must change the hash.
           root.AddComponent<net::SyncedTransform>().SetLayout(net::PoseLayout::Ground);
         });
       },
       false},
      {"one more network template",
       [](engine::World& w, net::RunnerSettings&) { w.RegisterTemplate("Boss", NetTemplate<Health>()); }, false},
      {"one more plain template",
       [](engine::World& w, net::RunnerSettings&) {
         w.RegisterTemplate("Banner", [](engine::SceneObject& root, engine::World&) { root.AddComponent<Health>(); });
       },
       true},
  };
  return variants;
}

TEST(ConfigHashTest, DiffersExactlyWhenTheSharedConfigurationDoes) {
  testing_support::TestWorld reference("reference");
  Common(reference.world());
  // The literal 60 has to equal the default RunnerSettings tick rate, because the unchanged
  // variant is hashed with that default and must match.
  const uint32_t expected = net::ComputeConfigHash(reference.world(), 60);
  EXPECT_EQ(net::ComputeConfigHash(reference.world(), 60), expected) << "stable across calls";
  for (const Variant& v : Variants()) {
    testing_support::TestWorld other("other");
    Common(other.world());
    net::RunnerSettings settings;
    v.change(other.world(), settings);
    // Comparing the equality with the flag tests both directions: a missed difference fails, and
    // so does a needless one.
    EXPECT_EQ(net::ComputeConfigHash(other.world(), settings.tickRate) == expected, v.compatible) << v.name;
  }
}

TEST(ConfigHashTest, BuildingTheTemplatesLeavesNoTraceInTheWorld) {
  testing_support::TestWorld t;
  Common(t.world());
  t->RegisterTemplate("Noisy", NetTemplate<Noisy>());
  // Settles the frame before objects are counted, so that later changes in the count can only come
  // from describing the layout.
  t.Step();
  const size_t objects = t->ObjectCount();
  Lifecycle::calls = 0;

  const std::string layout = net::DescribeNetworkLayout(t.world());
  // Templates come out in name order, although Monster is registered before Crate. Each component
  // has its own brackets in the order it was added, with one entry per replicated member for
  // Health and Motion. Hud is absent because it has no NetObject.
  EXPECT_EQ(layout, "Crate [3,1,]\nMonster [3,1,] [7,]\nNoisy []\nProp [2,10,]\n");
  EXPECT_TRUE(t->FindAll<net::NetObject>(true).empty()) << "the copies are out of every lookup at once";
  // The copies are freed only at the end of a frame, so the count is compared after one has run.
  t.Step();
  EXPECT_EQ(t->ObjectCount(), objects) << "and freed at the end of the frame";
  EXPECT_EQ(Lifecycle::calls, 0) << "no lifecycle call reached a copy";
}

// A client of another build is refused at the hello, and sees why.
TEST(ConfigHashTest, PeersOfDifferentBuildsRefuseEachOtherAtTheHello) {
  for (const Variant& v : Variants()) {
    if (v.compatible) continue;
    // A fresh harness per variant keeps logs and recorded events from one refusal out of the next.
    Harness net{11, Common};
    Peer& host = net.Host();
    Peer& client = net.AddPeer("client");
    {
      engine::WorldScope scope(*client.world);
      // Applied to the client alone and before Start, so the host keeps the baseline and the two
      // differ when the hello is exchanged.
      v.change(*client.world, client.runner->Settings());
    }
    const net::StartResult result = net.Start(client, net::SessionMode::Client);
    EXPECT_FALSE(result.ok) << v.name;
    EXPECT_EQ(result.reason, net::ShutdownReason::IncompatibleConfiguration) << v.name;
    // The refusal must reach the client's connect callback exactly once, in addition to the result
    // of Start.
    EXPECT_EQ(client.recorder->connectFailures,
              std::vector<net::ConnectFailReason>{net::ConnectFailReason::IncompatibleVersion})
        << v.name;
    EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning,
                                    "Refused a connection to session room: another configuration (tick rate, tick "
                                    "input record or network template layout)"))
        << v.name;
    EXPECT_EQ(host.recorder->joined, std::vector<int>{0}) << v.name << ": only the host itself";
  }
}

}  // namespace
