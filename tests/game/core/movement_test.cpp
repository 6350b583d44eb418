// Input collection and movement: the normalising rule, the tick step, facing and animation, on one
// peer and on a host and a client.
#include <gtest/gtest.h>

#include <cmath>

#include "core_test_support.h"
#include "engine/animator.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "game/combat/movement_controller.h"
#include "game/combat/shooting_controller.h"
#include "game/monsters/monster_controller.h"
#include "game/session/input_controller.h"
#include "net/movers.h"

namespace {

using core_testing::CoreWorld;
using core_testing::HostAndClient;
using Sources::MovementController;
using Sources::Player;
using Sources::Network::InputController;
using Sources::Network::NetworkInputData;
using Sources::Network::PlayState;
using Sources::Network::SessionManager;

// Each component is checked by itself against eps, so a failure names the axis, and the text
// passed in names the case.
void ExpectNear(const engine::Vector3& a, const engine::Vector3& b, float eps, const std::string& what = "") {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

// The heading in degrees, counted from +z toward +x: facing +z gives 0, +x gives 90 and -x gives
// -90. The factor is 180/pi.
float Yaw(const engine::Transform& t) { return std::atan2(t.Forward().x, t.Forward().z) * 57.2957795f; }

TEST(InputTest, TheJoystickBecomesAUnitGroundDirectionOrZero) {
  const float d = std::sqrt(0.5f);
  struct Case {
    engine::Vector2 stick;
    engine::Vector3 direction;
  };
  // The stick's y becomes the world's z. The length is divided out, so {0.3, 0.4} with length 0.5
  // gives {0.6, 0, 0.8} and a half-pushed stick gives the same direction as a full one. A stick of
  // 0.000005 counts as released; dividing by its length would turn noise into a full-speed walk.
  for (const Case c : {Case{{0.5f, 0.0f}, {1, 0, 0}}, Case{{1.0f, 0.0f}, {1, 0, 0}}, Case{{0.0f, 0.0f}, {0, 0, 0}},
                       Case{{0.0f, 1.0f}, {0, 0, 1}}, Case{{0.000005f, 0.0f}, {0, 0, 0}},
                       Case{{0.3f, 0.4f}, {0.6f, 0, 0.8f}}, Case{{-1.0f, -1.0f}, {-d, 0, -d}}}) {
    ExpectNear(InputController::FromJoystick(c.stick).direction, c.direction, 1e-6f,
               std::to_string(c.stick.x) + "," + std::to_string(c.stick.y));
  }
}

class MovementTest : public ::testing::Test {
 protected:
  Player* SpawnHuman(engine::Vector3 at = {}) {
    Player* p = w.Spawn(net::PlayerSlot(0), at);
    w.StepSeconds(0.3);  // settle on the floor
    return p;
  }
  // OnInput is called directly, and the data is read back from the same container. TryGet must
  // succeed even when the player may not move, because a zero direction is still sent as input.
  static NetworkInputData Collect(InputController& ic, net::SessionRunner& runner) {
    net::NetworkInput input;
    ic.OnInput(runner, input);
    NetworkInputData data;
    EXPECT_TRUE(input.TryGet(data));
    return data;
  }

  CoreWorld w;
};

// Both players have state authority on this peer, but the bot is spawned without a slot and so has
// no input authority. The log line shows that difference.
TEST_F(MovementTest, SpawnRegistersOnlyTheControllingPeerForInputAndSaysSo) {
  w.Spawn(net::PlayerSlot(0));
  w.Spawn(net::PlayerSlot::None(), {}, true);
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Info,
                               "Spawned [Player (InputController)] IsClient=False IsServer=True HasInputAuth=True "
                               "HasStateAuth=True"));
  EXPECT_TRUE(w.log().Contains(engine::LogLevel::Info,
                               "Spawned [Player (InputController)] IsClient=False IsServer=True HasInputAuth=False "
                               "HasStateAuth=True"));
}

TEST_F(MovementTest, InputIsZeroDuringALoadOrForAPlayerThatIsNotActive) {
  Player* p = SpawnHuman();
  auto* ic = p->Get<InputController>();
  w.scene.joystick->SetDirection({0.0f, 0.4f});
  ExpectNear(Collect(*ic, *w.runner).direction, {0, 0, 1}, 1e-6f);

  // The switch is reached through the class and not through one player. It is set back to true so
  // that the check on the dead player below cannot pass because of it.
  InputController::fetchInput() = false;
  ExpectNear(Collect(*ic, *w.runner).direction, {0, 0, 0}, 0.0f);
  InputController::fetchInput() = true;

  p->CurrentState = Player::State::Dead;
  ExpectNear(Collect(*ic, *w.runner).direction, {0, 0, 0}, 0.0f);
}

TEST_F(MovementTest, PlayersMoveOnlyInGameAndKeepTheirLastDirectionWithoutInput) {
  Player* p = SpawnHuman();
  SessionManager* session = core_testing::SpawnSessionManager(*w.runner);
  ASSERT_NE(session, nullptr);
  w.scene.joystick->SetDirection({0.0f, 1.0f});
  const engine::Vector3 start = p->GetTransform().Position();
  w.StepSeconds(1.0);
  // A full second with the stick held forward must leave the player in place, since the session is
  // not yet INGAME.
  EXPECT_NEAR(glm::length(p->GetTransform().Position() - start), 0.0f, 1e-3f) << "moved before INGAME";

  // The stick has been held since before this change, so the player starts to walk without a new
  // push.
  SessionManager::SetState(PlayState::INGAME);
  w.StepSeconds(1.0);
  const engine::Vector3 moved = p->GetTransform().Position() - start;
  // One second at 6 m/s would be 6 m, so 4.5 leaves room for the acceleration.
  EXPECT_GT(moved.z, 4.5f);  // 6 m/s after a short acceleration
  EXPECT_NEAR(moved.x, 0.0f, 1e-3f);
  ExpectNear(p->movementController->MovementDirection.Get(), {0, 0, 1}, 1e-6f);

  // A level switch gives zero input: the player brakes.
  InputController::fetchInput() = false;
  w.StepSeconds(0.5);
  EXPECT_NEAR(glm::length(p->Get<net::CharacterMover>()->Velocity.Get()), 0.0f, 1e-3f);
  InputController::fetchInput() = true;
}

TEST_F(MovementTest, ABotMovesAlongTheDirectionItsStatesSet) {
  Player* bot = w.Spawn(net::PlayerSlot::None(), {}, true);
  core_testing::SpawnSessionManager(*w.runner);
  SessionManager::SetState(PlayState::INGAME);
  w.StepSeconds(0.3);
  const engine::Vector3 start = bot->GetTransform().Position();
  // A bot has no joystick. Its direction is written straight into the networked value and stays in
  // force over the following ticks.
  bot->movementController->MovementDirection = engine::Vector3{1.0f, 0.0f, 0.0f};
  w.StepSeconds(1.0);
  EXPECT_GT(bot->GetTransform().Position().x - start.x, 4.5f);
  EXPECT_NEAR(Yaw(bot->GetTransform()), 90.0f, 1.0f);
}

TEST_F(MovementTest, FacingBlendsTowardTheTargetOrTheDirection) {
  struct Case {
    const char* what;
    float rotationSpeed;
    engine::Vector3 direction;
    bool target;
    engine::Vector3 targetAt;
    engine::Vector3 forward;
  };
  // The share of the turn made in one tick is the rotation speed times the tick length, 12/60 =
  // 0.2. Blending {0, 0, 1} toward {1, 0, 0} by 0.2 gives {0.2, 0, 0.8}, which normalises to about
  // {0.243, 0, 0.970}, a turn of some 14 degrees.
  const float t = 12.0f / 60.0f;
  const engine::Vector3 blend = glm::normalize(engine::Vector3{t, 0.0f, 1.0f - t});
  // A speed of 60 gives 60/60 = 1, a full turn in one tick, so those rows can name the exact end
  // direction. In the last row the target at {3, 7, 0} loses its height and leaves {1, 0, 0}, so
  // the player does not tilt upward.
  const Case cases[] = {
      {"zero direction keeps the facing", 12.0f, {0, 0, 0}, false, {}, {0, 0, 1}},
      {"a direction blends by tick delta x factor", 12.0f, {1, 0, 0}, false, {}, blend},
      {"factor x delta >= 1 snaps", 60.0f, {1, 0, 0}, false, {}, {1, 0, 0}},
      {"the target wins over the direction", 60.0f, {1, 0, 0}, true, {0, 0, -5}, {0, 0, -1}},
      {"a higher target turns only about the vertical", 60.0f, {0, 0, 0}, true, {3, 7, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    // The rotation speed has to be in the settings before the world is built from them, so each
    // case gets its own world, and its facing starts at +z again.
    auto settings = core_testing::TestSettings();
    settings->playerSettings.rotationSpeed = c.rotationSpeed;
    CoreWorld cw(settings);
    Player* p = cw.Spawn(net::PlayerSlot(0));
    MovementController* m = p->movementController.Get();
    engine::SceneObject& monster = cw.world().CreateObject("Monster");
    monster.transform.SetPosition(c.targetAt);
    // The monster exists in each case but becomes a target only here. Without the link, its
    // position must not affect the facing.
    if (c.target) m->LookTarget = &monster.AddComponent<Sources::Monster::MonsterController>();
    m->MovementDirection = c.direction;
    // One direct call gives exactly one tick of blending, which is what the expected directions
    // are worked out for.
    m->OnTick();
    ExpectNear(p->GetTransform().Forward(), c.forward, 1e-4f, c.what);
    // FacingYaw is the heading that other peers receive, so it has to agree with the transform
    // after the turn.
    EXPECT_NEAR(m->FacingYaw.Get(), Yaw(p->GetTransform()), 0.001f) << c.what;
  }
}

TEST_F(MovementTest, AnimationFollowsTheNetworkedDirectionOnlyInGame) {
  Player* p = SpawnHuman();
  MovementController* m = p->movementController.Get();
  auto* animator = p->body->Get<engine::Animator>();
  core_testing::SpawnSessionManager(*w.runner);
  m->MovementDirection = engine::Vector3{1.0f, 0.0f, 0.0f};
  // A direction is set but the session is not INGAME, so the animator must stay at rest.
  m->OnRender();
  EXPECT_FALSE(animator->GetBool("run"));
  EXPECT_EQ(animator->GetFloat("VelocityX"), 0.0f);

  SessionManager::SetState(PlayState::INGAME);
  struct Case {
    engine::Vector3 direction;
    bool run;
  };
  // The run flag needs more than 0.05: exactly 0.05 stays idle, 0.051 runs.
  for (const Case c : {Case{{0.05f, 0, 0}, false}, Case{{0.051f, 0, 0}, true}, Case{{0, 0, 0}, false},
                       Case{{0.0004f, 0, 0.0004f}, false}}) {
    m->MovementDirection = c.direction;
    m->OnRender();
    EXPECT_EQ(animator->GetBool("run"), c.run) << c.direction.x;
  }
  EXPECT_EQ(m->MovementDirection.Get(), engine::Vector3(0.0f));  // below half a thousandth: carried as 0

  // Aiming ahead (+z) and walking right: VelocityX eases toward 1 within about 0.1 s, VelocityZ stays 0.
  engine::SceneObject& monster = w.world().CreateObject("Monster");
  // The monster stands 50 units ahead, far enough that the short walk to the right hardly changes
  // the direction of aim.
  monster.transform.SetPosition(p->GetTransform().Position() + engine::Vector3{0, 0, 50});
  // A target set by hand: the shooting controller, which sets it every tick, stays out of it.
  p->Get<Sources::ShootingController>()->SetEnabled(false);
  m->LookTarget = &monster.AddComponent<Sources::Monster::MonsterController>();
  w.scene.joystick->SetDirection({1.0f, 0.0f});
  // The easing moves on with OnRender, so it is called after each step. Thirty steps of 1/60 s
  // make half a second, well beyond the 0.1 s the easing takes.
  for (int i = 0; i < 30; ++i) {
    w.Step();
    m->OnRender();
  }
  // The animator gets the walk as seen from the aim: moving along +x while facing +z is all
  // sideways and nothing forward.
  EXPECT_NEAR(animator->GetFloat("VelocityX"), 1.0f, 0.05f);
  EXPECT_NEAR(animator->GetFloat("VelocityZ"), 0.0f, 0.05f);
}

TEST(VelocityLimitTest, CapsTheSpeedAndKeepsTheDirection) {
  CoreWorld w;
  engine::Rigidbody* body = nullptr;
  w.world().Construct("Ball", nullptr, [&](engine::SceneObject& o) {
    o.transform.SetPosition({0, 5, 0});
    auto& c = o.AddComponent<engine::Collider>();
    c.shape = engine::ColliderShape::Sphere;
    body = &o.AddComponent<engine::Rigidbody>();
    // Without gravity, and with the ball held clear at a height of 5, the limit is the one thing
    // here that changes the speed.
    body->SetUseGravity(false);
    o.AddComponent<Sources::VelocityLimit>().velocityLimit = 3.0f;
  });
  w.Step();
  // {6, 0, 8} has a length of 10, over the limit of 3. Scaled by 3/10 it becomes {1.8, 0, 2.4},
  // still in the direction {0.6, 0, 0.8}.
  body->SetVelocity({6.0f, 0.0f, 8.0f});
  w.Step(0.02);
  EXPECT_NEAR(glm::length(body->Velocity()), 3.0f, 0.01f);
  ExpectNear(glm::normalize(body->Velocity()), {0.6f, 0.0f, 0.8f}, 1e-3f);
}

// Host and client: each moves its own player with its joystick; both peers see both move and face
// the way they walk.
TEST(MovementNetTest, BothPlayersMoveAndFaceTheirWayOnBothPeers) {
  HostAndClient net;
  Player *hostPlayer = nullptr, *clientPlayer = nullptr;
  // The host creates the session and both players, the client's in slot 1 as well. The return
  // value is there because OnHost hands back what the lambda returns.
  net.OnHost([&] {
    core_testing::SpawnSessionManager(*net.host->runner);
    hostPlayer = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(0), {0, 0, 0});
    clientPlayer = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(1), {5, 0, 0});
    SessionManager::SetState(PlayState::INGAME);
    return 0;
  });
  // The objects have to reach the client before OnClientOf can find their copies.
  net.StepSeconds(0.5);
  Player* hostOnClient = net.OnClientOf(hostPlayer);
  Player* clientOnClient = net.OnClientOf(clientPlayer);
  ASSERT_TRUE(hostOnClient && clientOnClient);
  // The distances are measured on the host's copies, which hold the state that is replicated to
  // the client.
  const engine::Vector3 hostStart = hostPlayer->GetTransform().Position();
  const engine::Vector3 clientStart = clientPlayer->GetTransform().Position();

  net.hostScene.joystick->SetDirection({-1.0f, 0.0f});   // host walks -x
  net.clientScene.joystick->SetDirection({0.0f, 0.7f});  // client walks +z
  // The client's 0.7 stick is normalised like a full one, so both players should cover about the
  // same distance.
  net.StepSeconds(1.5);
  net.hostScene.joystick->SetDirection({0.0f, 0.0f});
  net.clientScene.joystick->SetDirection({0.0f, 0.0f});
  // A second with both sticks released lets the players brake and the client's copies catch up.
  // Compared in mid-walk, the positions could differ by the network delay.
  net.StepSeconds(1.0);

  const engine::Vector3 hostMoved = hostPlayer->GetTransform().Position() - hostStart;
  const engine::Vector3 clientMoved = clientPlayer->GetTransform().Position() - clientStart;
  // 1.5 s at 6 m/s is 9 m, so 6 leaves room for the acceleration and for the time the client's
  // input needs to arrive.
  EXPECT_LT(hostMoved.x, -6.0f);
  EXPECT_NEAR(hostMoved.z, 0.0f, 0.01f);
  EXPECT_GT(clientMoved.z, 6.0f);
  EXPECT_NEAR(clientMoved.x, 0.0f, 0.01f);

  // Positions agree once both have stopped; the client's own player was predicted.
  ExpectNear(hostOnClient->GetTransform().Position(), hostPlayer->GetTransform().Position(), 0.05f, "host player");
  ExpectNear(clientOnClient->GetTransform().Position(), clientPlayer->GetTransform().Position(), 0.05f,
             "client player");

  // Facing: on the host both are simulated; on the client the host's player only takes the
  // replicated heading.
  EXPECT_NEAR(Yaw(hostPlayer->GetTransform()), -90.0f, 1.0f);
  // The sticks have been at zero for a second by now, so these checks also show that a stopped
  // player keeps its last heading.
  EXPECT_NEAR(Yaw(clientPlayer->GetTransform()), 0.0f, 1.0f);
  EXPECT_NEAR(Yaw(hostOnClient->GetTransform()), -90.0f, 1.0f);
  EXPECT_NEAR(Yaw(clientOnClient->GetTransform()), 0.0f, 1.0f);
}

TEST(MovementNetTest, ARemotePlayerTurnsOnTheClientWhileItWalks) {
  HostAndClient net;
  Player* hostPlayer = nullptr;
  net.OnHost([&] {
    core_testing::SpawnSessionManager(*net.host->runner);
    hostPlayer = core_testing::SpawnPlayer(*net.host->runner, net::PlayerSlot(0));
    SessionManager::SetState(PlayState::INGAME);
    return 0;
  });
  net.StepSeconds(0.5);
  Player* onClient = net.OnClientOf(hostPlayer);
  ASSERT_NE(onClient, nullptr);
  // The player starts out facing +z on the client too, so the 90 degrees below come from a turn
  // and not from the spawn.
  EXPECT_NEAR(Yaw(onClient->GetTransform()), 0.0f, 0.5f);
  // The stick stays pushed to the end of this test, so the heading is read while the player is
  // still walking, not after it has stopped.
  net.hostScene.joystick->SetDirection({1.0f, 0.0f});
  net.StepSeconds(1.0);
  EXPECT_NEAR(Yaw(hostPlayer->GetTransform()), 90.0f, 1.0f);
  // The client does not steer this player. The turn has to reach it from the host.
  EXPECT_NEAR(Yaw(onClient->GetTransform()), 90.0f, 1.0f);
  // Confirms that the heading above was read in normal running, not in the middle of the client
  // replaying ticks for its prediction.
  EXPECT_FALSE(net.client->runner->IsResimulating());
}

}  // namespace
