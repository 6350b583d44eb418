// Lag-compensated casts: hitboxes as a player saw them, static colliders as they are.

#include "net/lag_compensation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "net/movers.h"
#include "net/wire.h"
#include "net_harness.h"

namespace {

using engine::Vector3;
namespace layers = engine::layers;

// Host: moves its object at a constant velocity every tick.
struct Drift : net::NetComponent {
  // Units per second: OnTick multiplies it by the tick's length, so {6, 0, 0} moves the object 0.1
  // along x in a tick of 1/60 s.
  Vector3 velocity{0.0f};
  void OnTick() override {
    // The authority check keeps a client's copy from drifting by itself. There the object must be
    // drawn from synchronised poses, or the client would not lag behind the host and the tests
    // would have nothing to compensate.
    if (HasStateAuthority()) GetTransform().SetPosition(GetTransform().Position() + velocity * Runner()->DeltaTime());
  }
};

// Travels as raw bytes, since SendInputs copies the struct with memcpy, so it must stay trivially
// copyable: plain arrays here, no Vector3 or owning members. A default-constructed input means no
// shot.
struct ShotInput {
  uint8_t fire = 0;
  float origin[3] = {};
  float direction[3] = {};
};

// One fired shot with both results side by side. The hit structs mean something only where the
// matching flag, compensated or present, is true.
struct Shot {
  net::Tick tick = 0;
  double view = 0.0;
  bool compensated = false, present = false;
  net::LagCompensatedHit compensatedHit, presentHit;
};

// Host: casts the shots of its input authority, with and without compensation.
struct Gun : net::NetComponent {
  std::vector<Shot> shots;
  void OnTick() override {
    ShotInput in;
    // Ticks without input or with fire at 0 leave no entry, so shots.size() is the number of shots
    // that reached the host, and the tests can demand exactly one.
    if (!HasStateAuthority() || !TryGetInput(in) || !in.fire) return;
    const Vector3 origin{in.origin[0], in.origin[1], in.origin[2]};
    const Vector3 direction{in.direction[0], in.direction[1], in.direction[2]};
    net::SessionRunner& runner = *Runner();
    const net::PlayerSlot shooter = GetNetObject()->InputAuthority();
    // The reference stays good through the casts because nothing else is added to shots before
    // OnTick returns.
    Shot& s = shots.emplace_back();
    s.tick = runner.Tick();
    // A fractional tick: the moment between two recorded poses at which the shooter was looking,
    // which compensated casts rewind to.
    s.view = runner.ViewTickOf(shooter);
    // The same ray is cast twice and differs only in the player named. Naming the shooter rewinds
    // the hitboxes to that player's view, while naming the host tests them in the present.
    s.compensated = runner.LagCompensatedRaycast(origin, direction, 100.0f, shooter, s.compensatedHit);
    s.present = runner.LagCompensatedRaycast(origin, direction, 100.0f, net::PlayerSlot::Host(), s.presentHit);
  }
};

void RegisterTemplates(engine::World& world) {
  world.RegisterTemplate("target", [](engine::SceneObject& root, engine::World&) {
    root.SetLayer(layers::Monster);
    root.SetTag("Enemy");
    root.AddComponent<net::NetObject>();
    root.AddComponent<net::SyncedTransform>();
    root.AddComponent<Drift>();
    auto& box = root.AddComponent<net::LagCompensatedHitbox>();
    box.shape = net::HitboxShape::Sphere;
    box.center = {0, 0, 0};
    box.radius = 0.5f;
    root.AddComponent<engine::Collider>();  // its present pose: left to the hitbox
  });
  world.RegisterTemplate("post", [](engine::SceneObject& root, engine::World&) {
    root.SetLayer(layers::Player);
    root.AddComponent<net::NetObject>();
    auto& box = root.AddComponent<net::LagCompensatedHitbox>();
    // With height 2 around a centre at y 1 the shape spans y 0 to 2. The cast cases rely on this:
    // a ray down from y 5 travels 3 to its top, and one from the side at z 0 travels 10 - 0.4 =
    // 9.6.
    box.center = {0, 1, 0};
    box.radius = 0.4f;
    box.height = 2.0f;
  });
  world.RegisterTemplate("shooter", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Gun>();
  });
}

// The direction is the whole offset to the point and is not normalised, so the cast has to accept
// any length. If both points are equal the direction is zero, which a cast refuses.
ShotInput Aim(const Vector3& origin, const Vector3& at) {
  ShotInput in;
  in.fire = 1;
  const Vector3 d = at - origin;
  for (int i = 0; i < 3; ++i) {
    in.origin[i] = origin[i];
    in.direction[i] = d[i];
  }
  return in;
}

// The client's trigger: one shot at where it draws the target.
struct Trigger : net::SessionCallbacks {
  engine::Ref<engine::SceneObject> target;
  bool armed = false;
  Vector3 seenAt{0.0f};
  double seenTick = 0.0;
  void OnInput(net::SessionRunner& runner, net::NetworkInput& input) override {
    // An empty input is still set while there is nothing to shoot at, so the host receives input
    // with fire at 0.
    if (!armed || !target) {
      input.Set(ShotInput{});
      return;
    }
    // Disarming before the shot is built limits it to one per arming, however often input is asked
    // for afterwards.
    armed = false;
    // The drawn position and the render tick are read in the same call, so they describe one
    // moment. The test later compares the host's rewound view with exactly this pair.
    seenAt = target->transform.Position();
    seenTick = runner.RenderTick();
    input.Set(Aim({0, 0, 0}, seenAt));
  }
};

class LagCompensationTest : public ::testing::Test {
 protected:
  // Declared before the harness so that it is destroyed after it: the client's runner is handed a
  // pointer to this member in SetUp.
  Trigger trigger;
  net_testing::Harness harness{5, RegisterTemplates};
  net_testing::Peer* host = nullptr;
  net_testing::Peer* client = nullptr;
  net::NetObject* target = nullptr;
  Gun* gun = nullptr;
  std::map<net::Tick, Vector3> targetAt;  // the host's pose of the target by tick

  void SetUp() override {
    // Set before the peers connect, so the connection and everything the host measures on it
    // already have the 50 ms delay each way.
    harness.network().SetLinkSettings({.latency = 0.05});
    std::tie(host, client) = harness.HostAndClient();
    ASSERT_TRUE(host->runner->IsRunning() && client->runner->IsRunning());
    client->runner->AddCallbackTarget(&trigger);
    // A second of traffic lets the connection settle before anything is spawned.
    harness.StepSeconds(1.0);
    engine::WorldScope scope(*host->world);
    // Starting at x -9 and moving 6 a second, the target is near x 0, straight ahead of the
    // shooter, after 90 frames of 1/60 s.
    target = host->runner->Spawn("target", {-9, 0, 10});
    target->Owner().Get<Drift>()->velocity = {6, 0, 0};
    // The client is named as input authority of the gun. Without that, Gun's TryGetInput on the
    // host would not see the client's shots.
    gun = host->runner->Spawn("shooter", {0, 0, 0}, engine::IdentityRotation(), client->runner->LocalPlayer())
              ->Owner()
              .Get<Gun>();
  }
  // Sends the host an input message as the client would: `inputs` for latestTick, latestTick - 1, …
  void SendInputs(net::Tick latestTick, uint16_t viewLag, const std::vector<ShotInput>& inputs) {
    // viewLag counts 256ths of a tick: 12 * 256 says the client was drawing 12 ticks before
    // latestTick, and 0xFFFF is just short of 256 ticks.
    net::wire::Input m;
    m.latestTick = latestTick;
    m.viewLag = viewLag;
    for (const ShotInput& in : inputs) {
      // Makes a zeroed byte buffer of the struct's size, which the next line fills. The order of
      // the list is the order of ticks, newest first.
      m.inputs.emplace_back(sizeof in);
      std::memcpy(m.inputs.back().data(), &in, sizeof in);
    }
    std::vector<uint8_t> bytes;
    net::wire::Encode(m, bytes);
    // The runner that sends belongs to the client's world, so that world is made current for the
    // call.
    engine::WorldScope scope(*client->world);
    client->runner->SendRawForTest(net::Channel::State, bytes);
  }
  // Steps both peers and notes the host's pose after each step under the tick just reached. Ticks
  // that passed before the first call, such as those in SetUp, are not in the map.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      harness.Step();
      targetAt[host->runner->Tick()] = target->GetTransform().Position();
    }
  }
};

TEST_F(LagCompensationTest, AClientShotHitsTheTargetWhereTheClientSawIt) {
  Frames(90);
  // The client has its own copy of the target in its own world. The network id is what both share,
  // so the trigger aims at the drawn copy and not at the host's object.
  net::NetObject* seen = client->runner->FindObject(target->Id());
  ASSERT_NE(seen, nullptr);
  trigger.target = engine::Ref<engine::SceneObject>(seen->Owner());
  trigger.armed = true;
  // Leaves time for the input to cross the link and for the host to reach the tick it was made
  // for.
  Frames(30);
  ASSERT_EQ(gun->shots.size(), 1u);
  const Shot& shot = gun->shots[0];
  // Seen well behind the host's present: the same ray misses the target where it is now.
  EXPECT_GT(double(shot.tick) - shot.view, 8.0);
  // The tolerance leaves room for the view lag being sent in steps of 1/256 tick, about 0.004.
  EXPECT_NEAR(shot.view, trigger.seenTick, 0.01);
  ASSERT_TRUE(shot.compensated);
  EXPECT_EQ(shot.compensatedHit.netObject, target);
  EXPECT_EQ(shot.compensatedHit.object, &target->Owner());
  EXPECT_EQ(shot.compensatedHit.collider, nullptr);
  // The ray runs from the origin through the sphere's centre, so it enters the surface one radius,
  // 0.5, before the centre.
  EXPECT_NEAR(shot.compensatedHit.distance, glm::length(trigger.seenAt) - 0.5f, 0.05f);
  // More than 8 ticks at 0.1 a tick put the target over 0.8 from where it was drawn, beyond its
  // radius of 0.5. The present cast may still meet something else, so only a hit on the target is
  // ruled out.
  EXPECT_FALSE(shot.present && shot.presentHit.netObject == target);
}

// A client claiming to see far into the past (255 ticks) is rewound only as far as the host measured
// it could see: the round trip and the spacing of its snapshots, with a margin.
TEST_F(LagCompensationTest, AClaimedViewLagIsClampedToWhatTheHostMeasured) {
  // Stops the client's regular input, so the handmade message is the sole source of shots.
  client->runner->SetProvideInput(false);
  Frames(150);
  // Ten ticks ahead, so that the message arrives before the host simulates that tick despite the
  // 50 ms on the way.
  const net::Tick shotTick = host->runner->Tick() + 10;
  // Indexing the map with a missing tick would quietly insert a zero position and aim the shot
  // there, so the entry is checked first. It is 50 ticks old now and 60 at the time of the shot.
  ASSERT_TRUE(targetAt.contains(shotTick - 60));
  SendInputs(shotTick, 0xFFFF, {Aim({0, 0, 0}, targetAt[shotTick - 60])});
  Frames(20);
  ASSERT_EQ(gun->shots.size(), 1u);
  const Shot& shot = gun->shots[0];
  EXPECT_EQ(shot.tick, shotTick);
  // 50 ms each way: a round trip of 6 ticks, the message 7 ticks ahead on arrival, snapshots 2 apart.
  const double rewound = double(shotTick) - shot.view;
  EXPECT_GE(rewound, 6.0);
  EXPECT_LT(rewound, 40.0);
  // The aim is right for 60 ticks back, but fewer than 40 are granted. The target is then at least
  // 20 ticks, or 2 units, further along, so a hit would mean the claim was believed.
  EXPECT_FALSE(shot.compensated && shot.compensatedHit.netObject == target);
}

// Every input of a message was made while the client drew the one moment the message names, the
// older repeats included.
TEST_F(LagCompensationTest, AnOlderInputOfAMessageIsTestedAtTheMomentTheMessageNames) {
  client->runner->SetProvideInput(false);
  Frames(90);
  const net::Tick latest = host->runner->Tick() + 10;
  // The first entry, for the latest tick, is empty and the second carries the shot, so the shot
  // belongs to latest - 1.
  SendInputs(latest, 12 * 256, {ShotInput{}, Aim({0, 0, 0}, {0, 0, 10})});
  Frames(20);
  ASSERT_EQ(gun->shots.size(), 1u);
  EXPECT_EQ(gun->shots[0].tick, latest - 1);
  // Counted from latest, not from the shot's own tick: with latest at 200 the shot runs in tick
  // 199 and its view is 188, not 187.
  EXPECT_DOUBLE_EQ(gun->shots[0].view, double(latest) - 12.0);
}

TEST(HitboxHistoryTest, PosesBetweenRecordedTicksClampedToTheKeptSecond) {
  testing_support::TestWorld tw;
  engine::WorldScope scope(tw.world());
  auto& box = tw->CreateObject("box").AddComponent<net::LagCompensatedHitbox>();
  box.shape = net::HitboxShape::Sphere;
  box.center = {0, 0, 0};
  // 10 cm a tick along x, and 10 m further from tick 50 on; 61 ticks kept.
  for (net::Tick t = 1; t <= 100; ++t) {
    box.GetTransform().SetPosition({0.1f * float(t) + (t >= 50 ? 10.0f : 0.0f), 0, 0});
    // The second argument is how many ticks to keep. After tick 100 with 61 kept, the oldest is
    // 100 - 60 = 40.
    box.Record(t, 61);
  }
  EXPECT_EQ(box.OldestRecordedTick(), 40u);
  EXPECT_EQ(box.NewestRecordedTick(), 100u);
  struct Case {
    double tick;
    float x;
  };
  // Between ticks the pose is blended: 45.5 lies between 4.5 and 4.6 and gives 4.55. Across the
  // jump from 4.9 at tick 49 to 15 at tick 50 it takes the nearer tick instead, so 49.25 gives 4.9
  // and 49.75 gives 15. Ticks 10 and 130 take the oldest and newest pose.
  for (const Case c : {Case{10.0, 4.0f}, Case{40.0, 4.0f}, Case{45.5, 4.55f}, Case{49.25, 4.9f}, Case{49.75, 15.0f},
                       Case{70.0, 17.0f}, Case{100.0, 20.0f}, Case{130.0, 20.0f}}) {
    EXPECT_NEAR(box.PoseAt(c.tick).a.x, c.x, 1e-4f) << "tick " << c.tick;
  }

  // The box around the kept poses holds every pose PoseAt gives, and follows the history as it rolls.
  auto holds = [](const net::HitboxBounds& outer, const net::HitboxBounds& inner) {
    return glm::all(glm::lessThanEqual(outer.min, inner.min)) && glm::all(glm::greaterThanEqual(outer.max, inner.max));
  };
  const net::HitboxBounds kept = box.RecordedBounds();
  // The oldest kept centre, 4.0, less the radius 0.5. The upper end is the newest, 20.0, plus 0.5.
  EXPECT_NEAR(kept.min.x, 3.5f, 1e-4f);
  EXPECT_NEAR(kept.max.x, 20.5f, 1e-4f);
  // Runs past both ends of the history, 40 and 100, so the clamped poses are checked as well.
  for (double tick = 30.0; tick <= 110.0; tick += 0.25)
    EXPECT_TRUE(holds(kept, net::BoundsOf(box.PoseAt(tick)))) << "tick " << tick;
  box.GetTransform().SetPosition({30, 0, 0});
  // Tick 101 pushes out tick 40, so the lower end must shrink to 4.1 - 0.5 = 3.6 while the upper
  // grows to 30.5. Bounds that only ever grew would fail here.
  box.Record(101, 61);
  EXPECT_NEAR(box.RecordedBounds().min.x, 3.6f, 1e-4f);
  EXPECT_NEAR(box.RecordedBounds().max.x, 30.5f, 1e-4f);
}

// The present pose follows every change that moves it, however often it is asked for in between.
TEST(HitboxPoseTest, FollowsTheObjectItsParentsAndItsShape) {
  testing_support::TestWorld tw;
  engine::WorldScope scope(tw.world());
  engine::SceneObject& parent = tw->CreateObject("parent");
  engine::SceneObject& other = tw->CreateObject("other");
  other.transform.SetPosition({0, 0, 100});
  engine::SceneObject& child = tw->CreateObject("child", &parent);
  auto& box = child.AddComponent<net::LagCompensatedHitbox>();
  box.shape = net::HitboxShape::Sphere;
  box.center = {0, 0, 0};
  struct Step {
    const char* name;
    std::function<void()> change;
    Vector3 at;
    float radius;
  };
  // The steps build on each other: each expected pose includes the changes before it, so inserting
  // or reordering one alters those that follow.
  const std::vector<Step> steps = {
      {"as made", [] {}, {0, 0, 0}, 0.5f},
      {"the object moves",
       [&] {
         child.transform.SetLocalPosition({1, 0, 0});
       },
       {1, 0, 0},
       0.5f},
      {"the parent moves",
       [&] {
         parent.transform.SetPosition({0, 5, 0});
       },
       {1, 5, 0},
       0.5f},
      {"the parent turns",
       [&] {
         // A quarter turn about y carries the child's local offset (1, 0, 0) to (0, 0, -1), which
         // added to the parent at (0, 5, 0) gives (0, 5, -1).
         parent.transform.SetRotation(glm::angleAxis(glm::radians(90.0f), Vector3{0, 1, 0}));
       },
       {0, 5, -1},
       0.5f},
      {"the parent grows",
       [&] {
         // Scaling by 2 doubles both the offset from the parent and the world radius, 0.5 to 1.0.
         parent.transform.SetLocalScale({2, 2, 2});
       },
       {0, 5, -2},
       1.0f},
      {"the radius changes", [&] { box.radius = 0.25f; }, {0, 5, -2}, 0.5f},
      {"the centre changes",
       [&] {
         // The centre is local, so the parent's scale of 2 makes it 2 up in the world: y 5 becomes
         // 7. The next step keeps the local offset under an unscaled parent at z 100, giving (1,
         // 1, 100) and the plain radius 0.25.
         box.center = {0, 1, 0};
       },
       {0, 7, -2},
       0.5f},
      {"moved to another parent", [&] { child.transform.SetParent(&other.transform, false); }, {1, 1, 100}, 0.25f},
  };
  for (const Step& step : steps) {
    (void)box.CurrentPose();  // asked before the change too
    step.change();
    const net::HitboxPose pose = box.CurrentPose();
    EXPECT_NEAR(glm::distance(pose.a, step.at), 0.0f, 1e-4f) << step.name;
    EXPECT_NEAR(pose.radius, step.radius, 1e-4f) << step.name;
  }
}

TEST(HitboxBoundsTest, RaysMeetTheBoxWithinTheirLength) {
  const net::HitboxBounds box{{-1, -1, -1}, {1, 1, 1}};
  struct Case {
    const char* name;
    Vector3 origin, direction;
    float length;
    bool meets;
  };
  const Vector3 x{1, 0, 0};
  // The near face is 4 from an origin at x -5, hence 3.9 misses and 4.1 meets. A ray lying in a
  // face counts as meeting it, and directions with zero components must work. The last ray is at y
  // -3.5 by the time it reaches x -1, well below the box.
  for (const Case& c : std::vector<Case>{
           {"straight through", {-5, 0, 0}, x, 10, true},
           {"stops short", {-5, 0, 0}, x, 3.9f, false},
           {"just reaches", {-5, 0, 0}, x, 4.1f, true},
           {"from inside", {0, 0, 0}, x, 0.1f, true},
           {"points away", {5, 0, 0}, x, 100, false},
           {"parallel beside", {-5, 2, 0}, x, 100, false},
           {"parallel on the face", {-5, 1, 0}, x, 100, true},
           {"diagonal through a corner", {-3, -3, 0}, glm::normalize(Vector3{1, 1, 0}), 10, true},
           {"diagonal past the corner", {-3, -1.5f, 0}, glm::normalize(Vector3{1, -1, 0}), 10, false},
       }) {
    EXPECT_EQ(net::RayMeetsBounds(c.origin, c.direction, c.length, box), c.meets) << c.name;
  }
}

// --- One peer: what a cast meets.

enum class Meets { Nothing, Wall, Loose, Behind, Clear, Post };

// The distance is compared only when something is to be met, so cases with Meets::Nothing put 0
// there.
struct CastCase {
  const char* name;
  Vector3 origin;
  Vector3 direction;
  float length;
  engine::LayerMask mask;
  Meets meets;
  float distance;
};

TEST(LagCompensatedCastTest, HitboxesAndStaticCollidersByNearest) {
  testing_support::TestWorld tw;
  RegisterTemplates(tw.world());
  engine::WorldScope scope(tw.world());
  auto& runner = tw->CreateObject("runner").AddComponent<net::SessionRunner>();
  runner.Start({});
  tw.Step();
  ASSERT_TRUE(runner.IsRunning());
  net::NetObject* behind = runner.Spawn("target", {0, 1, 10});  // behind a wall
  net::NetObject* clear = runner.Spawn("target", {-4, 1, 10});
  net::NetObject* post = runner.Spawn("post", {4, 0, 10});  // a capsule from y 0 to 2
  engine::SceneObject& wall = tw->CreateObject("wall");
  wall.transform.SetPosition({0, 1, 5});
  // The wall is 0.2 thick around z 5, so a ray from z 0 meets its front at 4.9.
  wall.AddComponent<engine::Collider>().size = {1, 2, 0.2f};
  // A hitbox off the network hides nothing.
  engine::SceneObject& loose = tw->CreateObject("loose");
  loose.transform.SetPosition({-8, 1, 10});
  loose.AddComponent<engine::Collider>();
  loose.AddComponent<net::LagCompensatedHitbox>().shape = net::HitboxShape::Sphere;
  tw.Step();

  const Vector3 ahead{0, 0, 1};
  const engine::LayerMask all = engine::AllLayers;
  // Target spheres at z 10 with radius 0.5 are met at 9.5, or at 3.5 from z 6. With the monster
  // layer masked out, the target's own collider must not step in for its hitbox. A cast that
  // starts inside a hitbox does not meet it.
  const std::vector<CastCase> cases = {
      {"clear shot", {-4, 1, 0}, ahead, 100, all, Meets::Clear, 9.5f},
      {"direction need not be unit", {-4, 1, 0}, ahead * 7.0f, 100, all, Meets::Clear, 9.5f},
      {"a wall in front blocks", {0, 1, 0}, ahead, 100, all, Meets::Wall, 4.9f},
      {"the collider of an object off the network", {-8, 1, 0}, ahead, 100, all, Meets::Loose, 9.5f},
      {"past the wall the target is hit", {0, 1, 6}, ahead, 100, all, Meets::Behind, 3.5f},
      {"masked out (its collider is left to the hitbox)",
       {-4, 1, 0},
       ahead,
       100,
       ~engine::MaskOf(layers::Monster),
       Meets::Nothing,
       0},
      {"too short", {-4, 1, 0}, ahead, 9.0f, all, Meets::Nothing, 0},
      {"from inside", {-4, 1, 10}, ahead, 100, all, Meets::Nothing, 0},
      {"beside", {-3.4f, 1, 0}, ahead, 100, all, Meets::Nothing, 0},
      {"capsule side", {4, 1, 0}, ahead, 100, all, Meets::Post, 9.6f},
      {"capsule top", {4, 5, 10}, {0, -1, 0}, 100, all, Meets::Post, 3.0f},
      {"zero direction", {-4, 1, 0}, {0, 0, 0}, 100, all, Meets::Nothing, 0},
  };
  for (const CastCase& c : cases) {
    net::LagCompensatedHit hit;
    const bool found =
        runner.LagCompensatedRaycast(c.origin, c.direction, c.length, net::PlayerSlot::Host(), hit, c.mask);
    // Fatal on a mismatch, because the checks below read a hit that would not have been filled in.
    ASSERT_EQ(found, c.meets != Meets::Nothing) << c.name;
    if (!found) continue;
    EXPECT_NEAR(hit.distance, c.distance, 0.05f) << c.name;
    // Normalising here checks that the distance is in world units along the ray, even for the case
    // whose direction has length 7.
    EXPECT_NEAR(glm::distance(hit.point, c.origin + glm::normalize(c.direction) * hit.distance), 0.0f, 1e-3f) << c.name;
    EXPECT_LT(glm::dot(hit.normal, c.direction), 0.0f) << c.name;
    // A hit names either a static collider or a networked hitbox, and the other side's pointers
    // must be null so that callers can tell them apart.
    switch (c.meets) {
      case Meets::Wall:
      case Meets::Loose: {
        engine::SceneObject& expected = c.meets == Meets::Wall ? wall : loose;
        EXPECT_EQ(hit.collider, expected.Get<engine::Collider>()) << c.name;
        EXPECT_EQ(hit.netObject, nullptr) << c.name;
        EXPECT_EQ(hit.object, &expected) << c.name;
        break;
      }
      case Meets::Behind:
      case Meets::Clear:
      case Meets::Post: {
        net::NetObject* expected = c.meets == Meets::Behind ? behind : c.meets == Meets::Clear ? clear : post;
        EXPECT_EQ(hit.netObject, expected) << c.name;
        EXPECT_NE(hit.hitbox, nullptr) << c.name;
        EXPECT_EQ(hit.collider, nullptr) << c.name;
        break;
      }
      case Meets::Nothing:
        break;
    }
  }
}

// Every cast counts, hit or not, refused or not; time is added only while timing is on.
TEST(LagCompensatedCastTest, CastsAreCountedAndTimedOnlyWhileAsked) {
  testing_support::TestWorld tw;
  RegisterTemplates(tw.world());
  engine::WorldScope scope(tw.world());
  auto& runner = tw->CreateObject("runner").AddComponent<net::SessionRunner>();
  runner.Start({});
  tw.Step();
  ASSERT_TRUE(runner.IsRunning());
  runner.Spawn("target", {0, 1, 10});
  tw.Step();
  const net::PlayerSlot host = net::PlayerSlot::Host();
  net::LagCompensatedHit hit;
  EXPECT_FALSE(runner.CastTiming());
  EXPECT_TRUE(runner.LagCompensatedRaycast({0, 1, 0}, {0, 0, 1}, 100, host, hit));
  EXPECT_FALSE(runner.LagCompensatedRaycast({0, 1, 0}, {0, 0, -1}, 100, host, hit));
  // A zero direction is refused without testing anything, yet it still counts, which makes three
  // casts with the hit and the miss before it.
  EXPECT_FALSE(runner.LagCompensatedRaycast({0, 1, 0}, {0, 0, 0}, 100, host, hit));
  EXPECT_EQ(runner.Stats().lagCompensatedCasts, 3u);
  EXPECT_EQ(runner.Stats().lagCompensatedCastSeconds, 0.0);

  runner.SetCastTiming(true);
  EXPECT_TRUE(runner.CastTiming());
  EXPECT_TRUE(runner.LagCompensatedRaycast({0, 1, 0}, {0, 0, 1}, 100, host, hit));
  EXPECT_EQ(runner.Stats().lagCompensatedCasts, 4u);
  EXPECT_GT(runner.Stats().lagCompensatedCastSeconds, 0.0);
  EXPECT_NEAR(hit.distance, 9.5f, 0.05f);  // timing changes nothing of the result

  runner.SetCastTiming(false);
  // Taken after timing is switched off, so the exact comparison below shows that the last cast
  // added nothing while its count still rose to 5.
  const double timed = runner.Stats().lagCompensatedCastSeconds;
  EXPECT_TRUE(runner.LagCompensatedRaycast({0, 1, 0}, {0, 0, 1}, 100, host, hit));
  EXPECT_EQ(runner.Stats().lagCompensatedCasts, 5u);
  EXPECT_EQ(runner.Stats().lagCompensatedCastSeconds, timed);
}

}  // namespace
