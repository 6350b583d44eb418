// Level choice and progression, the scene switch on host and client, and the level manager.

#include <gtest/gtest.h>

#include <set>

#include "engine/prefs.h"
#include "flow_game.h"
#include "game/session/input_controller.h"
#include "game/session/level_controller.h"
#include "game/session/level_manager.h"
#include "support/test_world.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Sources::LevelController;
using Sources::Network::PlayState;
using Sources::Network::SceneLoadManager;

// The list is filled before the step because the tests read the controller's index and Instance()
// right after it. A test that wants a stored level therefore sets the preference before calling
// this.
LevelController& MakeController(testing_support::TestWorld& tw) {
  auto& c = tw->CreateObject("LevelController").AddComponent<LevelController>();
  c.Levels = {"Level1", "Level2", "Level3", "Level4"};
  tw.Step();
  return c;
}

// Walks the four-level list past its end. The build index is the list index plus 2, and stepping
// on from index 3 gives 1, not 0, so Level1 comes up only at the start.
TEST(LevelControllerTest, IndicesAdvanceAndWrapToTheFirstLevelAfterTheTutorial) {
  testing_support::TestWorld tw;
  LevelController& c = MakeController(tw);
  EXPECT_EQ(LevelController::Instance(), &c);
  // No preference: the tutorial level, build index 2.
  EXPECT_FALSE(tw->Prefs().HasKey("CurrentLevel"));
  EXPECT_EQ(c.currentLevelIndex, 0);
  EXPECT_EQ(c.CurrentLevelBuildIndex(), 2);
  EXPECT_EQ(c.CurrentLevel(), "Level1");
  // Pairs of list index and build index after each increment. The fourth pair is the wrap: 3 goes
  // to 1, which is build index 3.
  const int expected[][2] = {{1, 3}, {2, 4}, {3, 5}, {1, 3}, {2, 4}};
  for (const auto& [index, build] : expected) {
    c.IncrementLevel();
    EXPECT_EQ(c.currentLevelIndex, index);
    EXPECT_EQ(c.CurrentLevelBuildIndex(), build);
    // The fallback of -1 matches no expected index, so a level that was never stored fails here.
    EXPECT_EQ(tw->Prefs().GetInt("CurrentLevel", -1), index);
  }
}

TEST(LevelControllerTest, StartsFromTheStoredLevelAndRefusesOneTheListLacks) {
  // Pairs of stored and used index. With four levels, 2 and 3 are valid and kept; 9 and -1 are out
  // of range and both become 1, whereas a missing preference gives 0.
  const int cases[][2] = {{2, 2}, {3, 3}, {9, 1}, {-1, 1}};
  for (const auto& [stored, used] : cases) {
    // A new world for each case starts with no stored level, so one case can't influence the next.
    testing_support::TestWorld tw;
    tw->Prefs().SetInt("CurrentLevel", stored);
    LevelController& c = MakeController(tw);
    EXPECT_EQ(c.currentLevelIndex, used) << stored;
    EXPECT_EQ(c.CurrentLevel(), c.Levels[used]);
  }
}

class SceneSwitchTest : public ::testing::Test {
 protected:
  SceneSwitchTest() : game(false) {}
  GamePeer& Peer(const std::string& name) { return game.AddLoaded(name, 0); }
  // The instance is looked up inside In so that it is this peer's loader, as several peers share
  // the process.
  SceneLoadManager* Loader(GamePeer& p) {
    return p.In([] { return SceneLoadManager::Instance(); });
  }
  FlowGame game;
};

TEST_F(SceneSwitchTest, HostSwitchRunsItsStepsWithInputOffAndNoUnloadTheFirstTime) {
  GamePeer& host = Peer("host");
  // Taking the address lets the loop below sample the live flag after each step without entering
  // the peer again.
  bool* fetchPtr = host.In([]() { return &Sources::Network::InputController::fetchInput(); });
  bool& fetch = *fetchPtr;
  EXPECT_TRUE(fetch);
  host.Launch(true);
  // Per frame: the play state and the input switch, until the switch is over.
  std::vector<std::pair<PlayState, bool>> frames;
  // Stops at MATCHMAKING or after 200 steps. Frames before the session manager exists are skipped,
  // as there is no state to read yet. The frame that reaches MATCHMAKING is recorded too, so input
  // must already be back on in it.
  for (int i = 0; i < 200 && !host.InState(PlayState::MATCHMAKING); ++i) {
    game.Step();
    if (host.HasSessionManager()) frames.emplace_back(host.State(), fetch);
  }
  ASSERT_TRUE(host.InState(PlayState::MATCHMAKING));
  EXPECT_TRUE(fetch);
  // TRANSITION with input on for one frame, then input off until the end of the switch.
  bool sawTransition = false, sawOff = false;
  // The check runs one way: input off implies TRANSITION, but TRANSITION with input on is
  // accepted. The two flags keep the loop from passing when neither was ever seen.
  for (const auto& [state, input] : frames) {
    if (state == PlayState::TRANSITION) sawTransition = true;
    if (!input) {
      sawOff = true;
      EXPECT_EQ(state, PlayState::TRANSITION);
    }
  }
  EXPECT_TRUE(sawTransition);
  EXPECT_TRUE(sawOff);
  engine::Log& log = host.log();
  EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "LoadLevel 2"));
  EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "SwitchScene -1 / 2"));
  EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "Loading scene 2"));
  EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "Loaded scene 2: Level1"));
  EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "OnSceneLoadDone"));
  // rfind with position 0 matches only at the start of the line, so npos means the line doesn't
  // begin with that text. The switch came from -1, so there was no earlier level to unload.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.text.rfind("Unloading Scene", 0), std::string::npos);
  EXPECT_EQ(host.world().Scenes().ActiveScene()->Name(), "Level1");
  SceneLoadManager* loader = Loader(host);
  ASSERT_NE(loader->CurrentLevel(), nullptr);
  EXPECT_EQ(loader->CurrentLevel()->SpawnPointCount(), 2);
  EXPECT_NE(host.In([&] { return loader->GetPlayerSpawnPoint(1); }), nullptr);

  // Shutdown: the level goes and the registry is cleared.
  host.In([&] { return host.manager()->Shutdown(); });
  game.StepFrames(3);
  EXPECT_FALSE(host.world().Scenes().GetSceneByName("Level1"));
  EXPECT_EQ(host.PlayerCount(), 0u);
  // The loader pointer was taken before the shutdown, so this relies on the loader outliving the
  // session.
  EXPECT_EQ(loader->LoadedScene(), nullptr);
}

TEST_F(SceneSwitchTest, ClientRunsTheSameSwitchAndFollowsTheHostsStates) {
  GamePeer& host = Peer("host");
  GamePeer& client = Peer("client");
  host.HostLobby("cave");
  // The host has to be in MATCHMAKING before the client joins, since the state check below accepts
  // nothing earlier, such as TRANSITION.
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  client.In([&] { return client.manager()->JoinCustomLobby("cave", nullptr); });
  std::vector<PlayState> seen;
  ASSERT_TRUE(game.StepUntil([&] {
    // Repeated states are collapsed, so the list holds only the changes the client saw.
    if (client.HasSessionManager() && (seen.empty() || seen.back() != client.State())) seen.push_back(client.State());
    return client.PlayerCount() == 2;
  }));
  EXPECT_TRUE(client.log().Contains(engine::LogLevel::Warning, "SwitchScene -1 / 2"));
  EXPECT_TRUE(client.log().Contains(engine::LogLevel::Info, "Loaded scene 2: Level1"));
  // The client only ever sees states the host wrote: it joined in MATCHMAKING and the last seat
  // moved the host on.
  for (PlayState s : seen)
    EXPECT_TRUE(s == PlayState::MATCHMAKING || s == PlayState::BACKENDREGISTER) << static_cast<int>(s);
  // Its session manager survives level loads: it is kept with the persistent objects.
  engine::SceneObject* session = client.In([] { return &Sources::Network::SessionManager::instance()->Owner(); });
  EXPECT_EQ(session->GetScene(), &client.world().Scenes().Persistent());
  EXPECT_EQ(client.world().Scenes().ActiveScene()->Name(), "Level1");
}

// The result is a position in _levels, not a build index. The loaded level is build index 2, so
// the lists below differ in whether they contain 2.
TEST_F(SceneSwitchTest, RandomLevelIndexSkipsTheLoadedLevel) {
  GamePeer& host = Peer("host");
  host.Launch(true);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  SceneLoadManager* loader = Loader(host);
  host.In([&] {
    loader->_levels = {2};
    EXPECT_EQ(loader->GetRandomLevelIndex(), 0);  // the next index wraps to 0
    loader->_levels = {2, 3};
    // Position 0 holds the loaded level 2, so every draw must give position 1.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(loader->GetRandomLevelIndex(), 1);
    loader->_levels = {3, 4, 5};
    std::set<int> drawn;
    // Nothing has to be skipped here, so all three positions must turn up; 60 draws make missing
    // one very unlikely if they are drawn evenly.
    for (int i = 0; i < 60; ++i) drawn.insert(loader->GetRandomLevelIndex());
    EXPECT_EQ(drawn, (std::set<int>{0, 1, 2}));
    loader->_levels = {};
    EXPECT_EQ(loader->GetRandomLevelIndex(), -1);
    return 0;
  });
}

// The level has two spawn points, so 0 and 1 are valid, and 2 is the first index past the end. A
// refused index gives null, and for 2 also an error in the log.
TEST_F(SceneSwitchTest, LevelManagerRefusesSpawnPointsItDoesNotHave) {
  GamePeer& host = Peer("host");
  host.Launch(true);
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::MATCHMAKING); }));
  host.In([&] {
    auto* level = engine::World::Current().FindFirst<Sources::LevelManager>();
    EXPECT_EQ(level->GetPlayerSpawnPoint(2), nullptr);
    EXPECT_EQ(level->GetPlayerSpawnPoint(-1), nullptr);
    EXPECT_EQ(level->GetPlayerSpawnPoint(0), level->spawnPoints[0].Get());
    return 0;
  });
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Error, "No spawn point 2 in a level of 2"));
}

}  // namespace
