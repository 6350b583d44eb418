/*
 * Characters and synced poses are checked first in a single running session, then between a host
 * and a client joined by a simulated 50 ms link. Both fixtures build their worlds from the same
 * templates, so an object spawned by name has the same components on each side. The tests drive
 * the host's object through its movement, input or transform, step frames, and compare the carried
 * fields with the transform that is drawn. Many comparisons are exact, because carried values are
 * rounded to fixed steps and both sides then hold the same number.
 */
#include "net/movers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/scene_object.h"
#include "net/runner.h"
#include "net/loopback_transport.h"
#include "net_harness.h"
#include "walker.h"
#include "support/test_world.h"

namespace {

using engine::Vector3;
namespace layers = engine::layers;

using net_testing::WalkInput;
using net_testing::Walker;
using InputSource = net_testing::WalkSteering;

void RegisterTemplates(engine::World& world) {
  world.RegisterTemplate("walker", [](engine::SceneObject& root, engine::World&) {
    root.SetLayer(layers::Player);
    root.AddComponent<net::NetObject>();
    auto& body = root.AddComponent<engine::Collider>();
    body.shape = engine::ColliderShape::Capsule;
    body.radius = 0.4f;
    body.height = 1.8f;
    // Half the height of 1.8, which puts the capsule's foot at the object's origin: a walker
    // standing on the floor has a y close to 0.
    body.center = {0, 0.9f, 0};
    auto& mover = root.AddComponent<net::CharacterMover>();
    mover.settings.collisionMask |= engine::MaskOf(layers::Player);  // its own capsule must not block it
    mover.settings.maxSpeed = 6.0f;
    root.AddComponent<Walker>();
  });
  world.RegisterTemplate("crate", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<net::SyncedTransform>();
  });
  world.RegisterTemplate("upright", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    // The layout has to be chosen here, while the object is being built; once it is set up
    // SetLayout refuses.
    root.AddComponent<net::SyncedTransform>().SetLayout(net::PoseLayout::Ground);
  });
  world.Construct("floor", nullptr, [](engine::SceneObject& o) {
    // One metre thick and centred at -0.5, so the top surface lies at y = 0, the height the
    // resting checks count from.
    o.transform.SetPosition({0, -0.5f, 0});
    o.SetLayer(layers::Ground);
    auto& c = o.AddComponent<engine::Collider>();
    c.size = {100, 1, 100};
  });
}

net::SessionRunner& StartRunner(testing_support::TestWorld& tw, net::SessionArgs args) {
  engine::WorldScope scope(tw.world());
  auto& runner = tw->CreateObject("runner").AddComponent<net::SessionRunner>();
  auto started = runner.Start(std::move(args));
  // Starting takes some steps to finish. The loop gives up after five, so the runner may come back
  // not running, and the caller has to check.
  for (int i = 0; i < 5 && !started.IsDone(); ++i) tw.Step();
  return runner;
}

// --- One peer

class MoverTest : public ::testing::Test {
 protected:
  testing_support::TestWorld tw;
  net::SessionRunner* runner = nullptr;

  void SetUp() override {
    RegisterTemplates(tw.world());
    runner = &StartRunner(tw, {});
    ASSERT_TRUE(runner->IsRunning());
  }
};

// Asks for more speed than the settings allow, then for none, and checks the speed limit, the
// resting height and that the transform follows the carried position exactly.
TEST_F(MoverTest, MoveStepsTheCharacterEachTickAndPlacesTheBody) {
  net::NetObject* o = runner->Spawn("walker", {1.2344f, 0.0f, -2.0f});
  ASSERT_NE(o, nullptr);
  auto& mover = *o->Owner().Get<net::CharacterMover>();
  // The spawn position, rounded as it is carried.
  EXPECT_EQ(mover.Position.Get(), Vector3(1.234f, 0.0f, -2.0f));
  EXPECT_EQ(o->GetTransform().Position(), mover.Position.Get());
  // The capsule is the object's own.
  EXPECT_FLOAT_EQ(mover.EffectiveCapsule().radius, 0.4f);
  EXPECT_FLOAT_EQ(mover.EffectiveCapsule().height, 1.8f);

  o->Owner().Get<Walker>()->movement = {10, 0, 0};
  tw.StepFrames(60);
  EXPECT_TRUE(mover.Grounded.Get());
  EXPECT_NEAR(mover.Velocity->x, 6.0f, 1e-3f);  // capped by maxSpeed
  EXPECT_GT(mover.Position->x, 1.234f + 4.0f);  // through its own capsule collider, which follows it
  EXPECT_EQ(o->GetTransform().Position(), mover.Position.Get());
  // A grounded character hovers by the skin width over the floor's top at y = 0, so this is its
  // resting height and not 0.
  EXPECT_NEAR(mover.Position->y, mover.settings.skinWidth, 0.002f);

  o->Owner().Get<Walker>()->movement = Vector3(0.0f);
  tw.StepFrames(30);
  EXPECT_EQ(mover.Velocity.Get(), Vector3(0.0f));
}

TEST_F(MoverTest, TeleportPlacesTheCharacterAtRest) {
  net::NetObject* o = runner->Spawn("walker", {0, 0, 0});
  auto& mover = *o->Owner().Get<net::CharacterMover>();
  o->Owner().Get<Walker>()->movement = {6, 0, 0};
  tw.StepFrames(20);
  mover.Teleport({-10, 3, 5});
  // Checked before any further step: position, velocity, the grounded flag and the transform all
  // have to change inside the Teleport call itself, not at the next tick.
  EXPECT_EQ(mover.Position.Get(), Vector3(-10, 3, 5));
  EXPECT_EQ(mover.Velocity.Get(), Vector3(0.0f));
  EXPECT_FALSE(mover.Grounded.Get());
  EXPECT_EQ(o->GetTransform().Position(), Vector3(-10, 3, 5));
  o->Owner().Get<Walker>()->movement = Vector3(0.0f);
  tw.StepFrames(60);  // falls the 3 m back to the floor
  EXPECT_TRUE(mover.Grounded.Get());
  EXPECT_NEAR(mover.Position->y, mover.settings.skinWidth, 0.002f);
  EXPECT_NEAR(mover.Position->x, -10.0f, 1e-3f);
}

TEST_F(MoverTest, StateLoadedPlacesTheBodyAndMoveWithoutARunnerIsRefused) {
  net::NetObject* o = runner->Spawn("walker", {0, 0, 0});
  auto& mover = *o->Owner().Get<net::CharacterMover>();
  // The field is written directly and the hook called by hand, so the transform can be checked
  // with no tick that would move the character.
  mover.Position = {4.5f, 0.01f, 1};
  mover.OnStateLoaded();
  EXPECT_EQ(o->GetTransform().Position(), Vector3(4.5f, 0.01f, 1));

  // A mover on an object no runner knows stays put and says so once.
  engine::WorldScope scope(tw.world());
  auto& loose = tw->CreateObject("loose");
  loose.AddComponent<net::NetObject>();
  auto& stray = loose.AddComponent<net::CharacterMover>();
  stray.Move({5, 0, 0});
  stray.Move({5, 0, 0});
  EXPECT_EQ(stray.Position.Get(), Vector3(0.0f));
  int warnings = 0;
  // Matching on the object's name keeps warnings about anything else out of the count; two refused
  // moves must leave one line.
  for (const auto& line : tw.log().Lines())
    if (line.text.find("CharacterMover on loose not moved") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1);
}

TEST_F(MoverTest, SyncedTransformStoresTheHostPoseRounded) {
  net::NetObject* o = runner->Spawn("crate", {1, 2, 3});
  auto& synced = *o->Owner().Get<net::SyncedTransform>();
  EXPECT_EQ(synced.Position(), Vector3(1, 2, 3));
  o->GetTransform().SetPositionAndRotation({0.12345f, -7.0006f, 2}, engine::EulerDegrees(0, 33, 0));
  tw.Step();  // one tick: its state is stored at the end
  // Carried in thousandths: 0.12345 becomes 0.123 and -7.0006 becomes -7.001, while 2 is
  // unchanged.
  EXPECT_EQ(synced.Position(), Vector3(0.123f, -7.001f, 2));
  // A quaternion and its negative are the same rotation, so the absolute dot product is compared
  // with 1.
  EXPECT_NEAR(std::abs(glm::dot(synced.Rotation(), engine::EulerDegrees(0, 33, 0))), 1.0f, 1e-6f);
  // The host's own transform is left as the game set it.
  EXPECT_EQ(o->GetTransform().Position(), Vector3(0.12345f, -7.0006f, 2));
}

// The heading of an upright rotation, in degrees (-180, 180].
float YawOf(const engine::Quaternion& q) {
  // Taking x over z makes a forward vector along +z read as 0 degrees and one along +x as 90.
  const Vector3 f = q * engine::axis::Forward;
  return glm::degrees(std::atan2(f.x, f.z));
}

TEST_F(MoverTest, GroundLayoutCarriesHeadingAsAContinuousYaw) {
  net::NetObject* o = runner->Spawn("upright", {0, 0, 0});
  ASSERT_NE(o, nullptr);
  auto& synced = *o->Owner().Get<net::SyncedTransform>();
  EXPECT_FALSE(synced.SetLayout(net::PoseLayout::Full)) << "the layout is fixed once the object is set up";
  EXPECT_EQ(synced.Layout(), net::PoseLayout::Ground);
  // Teleports, then x, y, z in centimetres and the yaw: against eight words in the full layout.
  ASSERT_EQ(o->WordCount(), 5);
  struct Step {
    float yaw;
    int32_t word;  // the yaw as carried
  };
  // Turning through the back (+-180) and on past a whole turn stays a run of small steps.
  const Step steps[] = {{170.4f, 170}, {179.6f, 180}, {-179.4f, 181}, {-150.0f, 210},
                        {-60.0f, 300}, {60.0f, 420},  {-0.6f, 359}};
  std::vector<int32_t> words;
  // The order of the steps matters, since each word is the whole degree nearest to the word before
  // it. After 180, a yaw of -179.4 rounds to -179 and is carried as 181, one degree on. After 420,
  // a yaw of -0.6 rounds to -1 and is carried as 359, which is 61 degrees back rather than 299
  // forward.
  for (const Step& step : steps) {
    o->GetTransform().SetRotation(engine::EulerDegrees(0, step.yaw, 0));
    tw.Step();
    o->StoreWords(words);
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[4], step.word) << "host yaw " << step.yaw;
    // A word of 420 has to turn the object just as 60 does. The extra whole turn flips the
    // quaternion's sign, hence the absolute value.
    EXPECT_NEAR(std::abs(glm::dot(synced.Rotation(), engine::EulerDegrees(0, static_cast<float>(step.word), 0))), 1.0f,
                1e-6f);
  }
}

// --- Host and client

// The words an object keeps must match its fields stored afresh after every kind of write.
TEST_F(MoverTest, KeptWordsFollowEveryWriteToTheFields) {
  for (const char* name : {"crate", "upright"}) {
    SCOPED_TRACE(name);
    net::NetObject* o = runner->Spawn(name, {1, 2, 3});
    ASSERT_NE(o, nullptr);
    auto& synced = *o->Owner().Get<net::SyncedTransform>();
    auto fresh = [&] {
      std::vector<int32_t> words(static_cast<size_t>(o->WordCount()));
      int base = 0;
      // Rebuilds the words from the fields alone: each field goes to its component's base plus its
      // own offset, and the base then moves on by that component's word count.
      for (const net::NetComponent* c : o->NetComponents()) {
        for (const net::detail::FieldBase* f : c->Fields()) f->Store(words.data() + base + f->WordOffset());
        base += c->WordCount();
      }
      return words;
    };
    // Taken before the writes below run, and changed by 7 units in x, so that loading it later
    // really alters the object.
    std::vector<int32_t> loaded = fresh();
    loaded[1] += 7;  // x
    // Run in this order on the same object. The load has to stay last, because the check after the
    // loop expects the object to hold exactly the loaded words.
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"replicated value", [&] { synced.Teleports = static_cast<uint8_t>(synced.Teleports.Get() + 1); }},
        {"same value again", [&] { synced.Teleports = synced.Teleports.Get(); }},
        {"pose", [&] { synced.Teleport({4, 5, 6}, engine::EulerDegrees(0, 90, 0)); }},
        {"tick stores the moved transform",
         [&] {
           o->GetTransform().SetPosition({-2, 0, 8});
           tw.Step();
         }},
        {"loaded words", [&] { o->LoadWords(loaded); }},
    };
    for (const auto& [what, write] : writes) {
      SCOPED_TRACE(what);
      (void)o->CurrentWords();  // kept before the write
      write();
      // Asking for the words just before the write gave the object a kept copy; a write that
      // failed to refresh it would show up here as a difference.
      EXPECT_EQ(o->CurrentWords(), fresh());
    }
    EXPECT_EQ(o->CurrentWords(), loaded);
  }
}

class HostClientMoverTest : public ::testing::Test {
 protected:
  InputSource source;  // a callback target of the client's runner: outlives it
  net_testing::Harness harness{7, RegisterTemplates};
  net_testing::Peer* host = nullptr;
  net_testing::Peer* client = nullptr;
  net::SessionRunner* hostRunner = nullptr;
  net::SessionRunner* clientRunner = nullptr;
  static constexpr double kLatency = 0.05;

  void SetUp() override {
    net::LinkSettings link;
    link.latency = kLatency;
    harness.network().SetLinkSettings(link);
    std::tie(host, client) = harness.HostAndClient();
    ASSERT_TRUE(host->runner->IsRunning() && client->runner->IsRunning());
    hostRunner = host->runner;
    clientRunner = client->runner;
    // Lets the session settle after the join, so the tests start from a running pair.
    harness.StepFrames(30);
  }
  void Frame() { harness.Step(); }
  template <class T>
  T* OnClient(net::NetId id) {
    // Null until the object has reached the client, so callers have to check the result.
    net::NetObject* o = clientRunner->FindObject(id);
    return o ? o->Owner().Get<T>() : nullptr;
  }
};

// The client does not predict this character, so whatever it holds must be a position the host
// really had, no older than the window allows.
TEST_F(HostClientMoverTest, AHostMovedCharacterReachesTheClientWithinASnapshot) {
  net::NetObject* o = nullptr;
  {
    engine::WorldScope scope(*host->world);
    o = hostRunner->Spawn("walker", {0, 0, 0});
  }
  ASSERT_NE(o, nullptr);
  auto& mover = *o->Owner().Get<net::CharacterMover>();
  o->Owner().Get<Walker>()->movement = {0, 0, 5};
  // Every host position of the last few ticks, to find the one the client shows.
  std::deque<Vector3> recent;
  // A snapshot every `snapshotInterval` ticks, one way latency, and a frame for each side's turn.
  const int window = hostRunner->Settings().snapshotInterval + static_cast<int>(std::ceil(kLatency * 60.0)) + 2;
  int shown = 0;
  for (int frame = 0; frame < 90; ++frame) {
    Frame();
    recent.push_back(mover.Position.Get());
    if (static_cast<int>(recent.size()) > window) recent.pop_front();
    auto* remote = OnClient<net::CharacterMover>(o->Id());
    // The first frames pass before the spawn arrives. The count after the loop must exceed 80 of
    // the 90 frames, so at most nine may be skipped this way.
    if (!remote) continue;
    ++shown;
    const Vector3 seen = remote->Position.Get();
    bool matches = false;
    for (const Vector3& p : recent) matches = matches || p == seen;
    ASSERT_TRUE(matches) << "frame " << frame << ": the client holds a position the host left more than "
                         << window << " ticks ago";
    // Drawn a little behind, on the way there.
    const float drawn = remote->GetTransform().Position().z;
    // The walker only moves towards +z, so being drawn behind means a z no greater than the
    // carried one; the next check limits how far behind.
    ASSERT_LE(drawn, seen.z);
    ASSERT_GE(drawn, recent.front().z - 0.2f);
  }
  EXPECT_GT(shown, 80);
  auto* remote = OnClient<net::CharacterMover>(o->Id());
  ASSERT_NE(remote, nullptr);
  // Ninety frames at 5 m/s would cover 7.5 m; asking for 6 m leaves room for speeding up and for
  // the link's delay.
  EXPECT_GT(remote->Position->z, 5.0f * 1.2f);
  EXPECT_TRUE(remote->Grounded.Get());
  EXPECT_NEAR(remote->Velocity->z, 5.0f, 1e-3f);
}

// The client moves its own walker ahead of the host from the same inputs, and both must finish on
// exactly the same position once the walker has come to rest.
TEST_F(HostClientMoverTest, APredictingClientEndsWhereTheHostDoes) {
  clientRunner->SetProvideInput(true);
  clientRunner->AddCallbackTarget(&source);
  net::NetObject* o = nullptr;
  {
    engine::WorldScope scope(*host->world);
    // Giving the client's player authority over the walker is what makes the client predict it, as
    // checked further down.
    o = hostRunner->Spawn("walker", {0, 0, 0}, engine::IdentityRotation(), clientRunner->LocalPlayer());
    host->world->Construct("wall", nullptr, [](engine::SceneObject& w) {
      w.transform.SetPosition({3, 1.5f, 0});
      w.AddComponent<engine::Collider>().size = {1, 3, 20};
    });
  }
  {
    engine::WorldScope scope(*client->world);
    // The wall is plain scenery with no NetObject, so it has to be built in each world by hand;
    // without this copy the client would predict a walk straight through it.
    client->world->Construct("wall", nullptr, [](engine::SceneObject& w) {
      w.transform.SetPosition({3, 1.5f, 0});
      w.AddComponent<engine::Collider>().size = {1, 3, 20};
    });
  }
  ASSERT_NE(o, nullptr);
  // Diagonally into the wall, along it, then stop.
  for (int frame = 0; frame < 150; ++frame) {
    source.next = frame < 60 ? WalkInput{4, 3} : frame < 100 ? WalkInput{-1, 2} : WalkInput{0, 0};
    Frame();
  }
  // More frames with the last, zero input, so that the final inputs reach the host and its answer
  // comes back. The exact comparison needs both sides at rest.
  for (int frame = 0; frame < 30; ++frame) Frame();
  auto* mine = OnClient<net::CharacterMover>(o->Id());
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(mine->GetNetObject()->IsPredicted());
  // Shows that ticks were really replayed on the client during the run, so the match below also
  // covers resimulation.
  EXPECT_GT(clientRunner->Stats().resimulatedTicks, 0u);
  auto& truth = *o->Owner().Get<net::CharacterMover>();
  EXPECT_GT(truth.Position->z, 1.0f) << "it moved";
  EXPECT_EQ(mine->Position.Get(), truth.Position.Get());
  EXPECT_EQ(mine->GetTransform().Position(), truth.Position.Get());
  // The wall is centred at x = 3 and 1 wide, so its near face is at 2.5; the capsule's radius of
  // 0.4 keeps the centre at or below 2.1.
  EXPECT_LE(truth.Position->x, 2.5f - 0.4f);
}

TEST_F(HostClientMoverTest, SyncedTransformCarriesPositionAndRotationRounded) {
  net::NetObject* o = nullptr;
  {
    engine::WorldScope scope(*host->world);
    o = hostRunner->Spawn("crate", {0, 0, 0});
  }
  ASSERT_NE(o, nullptr);
  struct Pose {
    Vector3 position;
    float yaw, pitch;
  };
  const std::vector<Pose> poses = {
      {{1.0004f, 2.0005f, -3.0006f}, 10.0f, 0.0f},
      {{-0.0004f, 100.25f, 7.1239f}, 135.5f, 20.0f},
      {{12345.678f, -0.001f, 0.0f}, -90.0f, -45.0f},
  };
  for (const Pose& pose : poses) {
    const engine::Quaternion rotation = engine::EulerDegrees(pose.pitch, pose.yaw, 0);
    o->GetTransform().SetPositionAndRotation(pose.position, rotation);
    // One way takes 3 ticks, so six frames leave time for the snapshot to arrive, and by then the
    // drawn position must already equal the carried one.
    for (int i = 0; i < 6; ++i) Frame();
    auto* remote = OnClient<net::SyncedTransform>(o->Id());
    ASSERT_NE(remote, nullptr);
    // Nearest whole thousandth of the host's float.
    auto rounded = [](float v) { return static_cast<float>(std::round(static_cast<double>(v) * 1000.0) / 1000.0); };
    // The rounding is done in double because neighbouring floats near 12345.678 are about 0.001
    // apart, as coarse as the step being rounded to.
    const Vector3 expected{rounded(pose.position.x), rounded(pose.position.y), rounded(pose.position.z)};
    EXPECT_EQ(remote->GetTransform().Position(), expected);
    EXPECT_EQ(remote->Position(), expected);
    // Rotations are carried in ten-thousandths of each component.
    engine::Quaternion got = remote->GetTransform().Rotation();
    // Components are compared one by one below, so the quaternion is first turned to the sign that
    // matches the host's.
    if (glm::dot(got, rotation) < 0.0f) got = -got;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], rotation[k], 1e-4f) << "component " << k;
  }
}

TEST_F(HostClientMoverTest, GroundLayoutCarriesCentimetresAndWholeDegrees) {
  net::NetObject* o = nullptr;
  {
    engine::WorldScope scope(*host->world);
    o = hostRunner->Spawn("upright", {0, 0, 0});
  }
  ASSERT_NE(o, nullptr);
  struct Case {
    const char* name;
    Vector3 position;
    Vector3 euler;  // degrees: pitch, yaw, roll
    Vector3 shown;  // the client's position
    float yaw;      // the client's heading
  };
  const Case cases[] = {
      {"ground walk", {1.0042f, 0.0f, -2.9961f}, {0, 10.4f, 0}, {1.0f, 0.0f, -3.0f}, 10.0f},
      {"ground walk, a small step", {1.0158f, 0.0f, -2.9849f}, {0, 11.6f, 0}, {1.02f, 0.0f, -2.98f}, 12.0f},
      {"leap", {3.4561f, 1.2338f, 0.0049f}, {0, 12.0f, 0}, {3.46f, 1.23f, 0.0f}, 12.0f},
      {"turn through the back", {3.4561f, 0.0f, 0.0049f}, {0, -179.4f, 0}, {3.46f, 0.0f, 0.0f}, -179.0f},
      {"tilted, drawn upright", {-20.004f, 0.0f, 7.5f}, {25.0f, 44.7f, -10.0f}, {-20.0f, 0.0f, 7.5f}, 45.0f},
      {"far out", {12345.678f, -0.4f, -9876.543f}, {0, -90.2f, 0}, {12345.68f, -0.4f, -9876.54f}, -90.0f},
  };
  // The cases run on one object, each starting from the pose before it. In the first, x of 1.0042
  // is carried as 100 cm and shown as 1.0, and a yaw of 10.4 as 10 degrees; in the tilted one
  // pitch and roll are dropped and 44.7 becomes 45.
  for (const Case& c : cases) {
    o->GetTransform().SetPositionAndRotation(c.position, engine::EulerDegrees(c.euler.x, c.euler.y, c.euler.z));
    // A jump past the snap distance is drawn at once; a short one once the client's view reaches it.
    for (int i = 0; i < 30; ++i) Frame();
    auto* remote = OnClient<net::SyncedTransform>(o->Id());
    ASSERT_NE(remote, nullptr);
    for (int k = 0; k < 3; ++k) {
      // The carried position has the tighter tolerance. Near 12345.68 floats are about 0.001
      // apart, so there 1e-4 accepts only the very same float, while the drawn position below may
      // be off by 2 mm.
      EXPECT_NEAR(remote->Position()[k], c.shown[k], 1e-4f) << c.name << ", axis " << k;
      EXPECT_NEAR(remote->GetTransform().Position()[k], c.shown[k], 2e-3f) << c.name << ", axis " << k;
    }
    const engine::Quaternion upright = engine::EulerDegrees(0, c.yaw, 0);
    EXPECT_NEAR(std::abs(glm::dot(remote->Rotation(), upright)), 1.0f, 1e-6f) << c.name;
    EXPECT_NEAR(std::abs(glm::dot(remote->GetTransform().Rotation(), upright)), 1.0f, 1e-5f) << c.name;
    // Read back within a half turn either way, so a carried yaw of 181 would also show as the
    // expected -179.
    EXPECT_NEAR(YawOf(remote->GetTransform().Rotation()), c.yaw, 1e-3f) << c.name;
  }
}

}  // namespace
