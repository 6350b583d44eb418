// The result page: experience credit and its animation, stone texts, the level advance, the host's
// result post to a real backend, and the claim.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/prefs.h"
#include "engine/scene.h"
#include "game/backend/backend_test_support.h"
#include "game/session/level_controller.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/ui/lobby_page.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "net/net_harness.h"
#include "net/runner.h"
#include "ui_test_support.h"

namespace {

using engine::LogLevel;
using Game::UI::PageManager;
using Game::UI::ResultPage;

// One row of the table: the stored level and experience before Show, the outcome it is given, and
// what the test expects at three moments. In these rows a level costs its number times 100, a win
// adds 200 and a failed match adds 50.
struct ExpCase {
  const char* name;
  int level, exp;
  bool complete;
  int stones;
  // Stored afterwards.
  int storedLevel, storedExp;
  // Shown: at once, once faded in (the first bar pass), and when the animation has ended.
  std::string startExpText;
  // The fill before the credit is shown: the old experience over the cost of the old level, so 250
  // at level 3 gives 250/300.
  float startBar;
  std::string firstExpText;
  // Stops at 1 even when the text beside it runs over: 290/100 still means a full bar.
  float firstBarTarget;
  std::string endLevelText, endExpText;
  // The remainder over the cost of the level reached, not of the level at the start: 150 left at
  // level 4 gives 150/400 = 0.375.
  float endBar;
  std::string stonesText, doubleStonesText;
};

// Traced for LevelThreeWin: 250 + 200 = 450, the level costs 300, so level 4 is stored with 150.
// WinCarriesTheRemainder has 90 + 200 = 290, less 100 leaves 190, which is short of the 200 that
// level 2 costs, so it stops there.
const ExpCase kExpCases[] = {
    {"FirstWinWithSevenStones", 1, 0, true, 7, 2, 100, "0/100", 0.0f, "200/100", 1.0f, "2", "100/200", 0.5f, "7", "14"},
    {"FailedWithoutStones", 1, 0, false, 0, 1, 50, "0/100", 0.0f, "50/100", 0.5f, "1", "50/100", 0.5f, "0", "0"},
    {"LevelThreeWin", 3, 250, true, 0, 4, 150, "250/300", 250.0f / 300.0f, "450/300", 1.0f, "4", "150/400", 0.375f,
     "0", "0"},
    {"WinCarriesTheRemainder", 1, 90, true, 3, 2, 190, "90/100", 0.9f, "290/100", 1.0f, "2", "190/200", 0.95f, "3", "6"},
};

// Whether an error line reads "<name>-<rank>-<score>" for some rank.
bool HasStanding(const engine::Log& log, const std::string& name, int score) {
  // The length test in the loop demands more than head and tail together, so at least one
  // character stands between them. Without it "Guest-14" would pass for Guest and 14, because both
  // parts could match the same dash.
  const std::string head = name + "-", tail = "-" + std::to_string(score);
  for (const engine::LogLine& line : log.Lines())
    if (line.level == LogLevel::Error && line.text.size() > head.size() + tail.size() &&
        line.text.starts_with(head) && line.text.ends_with(tail))
      return true;
  return false;
}

class ResultPageTest : public ::testing::Test {
 protected:
  // The level controller goes into the world before the pages are built, and one frame runs before
  // the page is looked up. The stored CurrentLevel of 1 is the starting point for the advance to 2
  // that the tests expect.
  void SetUp() override {
    engine::World& world = ui.world();
    world.Prefs().SetInt("CurrentLevel", 1);
    world.Construct("Lobby scene", nullptr, [&](engine::SceneObject& o) {
      levels = &o.AddComponent<Sources::LevelController>();
      levels->Levels = {"Level1", "Level2", "Level3"};
    });
    ui.pages = &Game::UI::BuildPages(world, *ui.canvas);
    ui.Step();
    page = PageManager::GetPage<ResultPage>("Result");
    ASSERT_NE(page, nullptr);
  }
  bool Active(const engine::Ref<engine::SceneObject>& o) { return o->ActiveSelf(); }

  // False keeps UiWorld from building the pages in its constructor, which leaves SetUp free to
  // create the level controller first.
  ui_testing::UiWorld ui{false};
  Sources::LevelController* levels = nullptr;
  ResultPage* page = nullptr;
};

class ResultPageExpTest : public ResultPageTest, public ::testing::WithParamInterface<ExpCase> {};

TEST_P(ResultPageExpTest, CreditsExperienceAndReplaysTheLevelUpsOnTheBar) {
  const ExpCase& c = GetParam();
  engine::PreferenceStore& prefs = ui.world().Prefs();
  prefs.SetInt("level", c.level);
  prefs.SetInt("exp", c.exp);

  // The checks up to the first StepFor run without a frame in between. Show must therefore have
  // stored the credited values by the time it returns, while the texts and the bar still show the
  // old level and experience.
  page->Show(c.complete, c.stones);
  EXPECT_EQ(prefs.GetInt("level"), c.storedLevel);
  EXPECT_EQ(prefs.GetInt("exp"), c.storedExp);
  EXPECT_EQ(page->levelText->text, std::to_string(c.level));
  EXPECT_EQ(page->expPercentText->text, c.startExpText);
  EXPECT_NEAR(page->expBar->Value(), c.startBar, 1e-5);
  EXPECT_TRUE(page->Get<engine::CanvasGroup>()->blocksRaycasts);

  EXPECT_EQ(page->collectedStoneText->text, c.stonesText);
  EXPECT_EQ(page->doubleCollectedStoneText->text, c.doubleStonesText);
  // With no stones there is nothing to collect or double, so both the panel and the x2 button are
  // off, even after a win (LevelThreeWin).
  EXPECT_EQ(Active(page->collectedPanel), c.stones > 0);
  EXPECT_EQ(Active(page->x2ClaimButton), c.stones > 0);
  EXPECT_EQ(Active(page->missionComplete), c.complete);
  EXPECT_EQ(Active(page->missionFailed), !c.complete);
  for (auto* info : {&page->bonusInfo, &page->equalInfo, &page->doubleRewardInfo})
    EXPECT_EQ(Active(*info), c.complete);

  // Faded in after 0.2 s; the first pass of the bar runs for 2 s.
  ui.StepFor(0.25);
  EXPECT_FLOAT_EQ(page->Get<engine::CanvasGroup>()->alpha, 1.0f);
  // The text already holds the whole credited total against the old level's cost, such as 450/300;
  // the carry into the next level shows only at the end.
  EXPECT_EQ(page->expPercentText->text, c.firstExpText);
  EXPECT_EQ(page->levelText->text, std::to_string(c.level));
  ui.StepFor(1.9);  // 2.15 s: the first pass has ended
  // The tolerance is wide here, unlike the 1e-5 used at rest, because the bar is sampled close to
  // the end of a moving pass.
  EXPECT_NEAR(page->expBar->Value(), c.firstBarTarget, 0.05f);

  // 4.65 s after Show in total, which leaves time for the pass that follows a level-up. No row
  // gains more than one level; a row that did would need a longer wait here.
  ui.StepFor(2.5);
  EXPECT_EQ(page->levelText->text, c.endLevelText);
  EXPECT_EQ(page->expPercentText->text, c.endExpText);
  EXPECT_NEAR(page->expBar->Value(), c.endBar, 1e-5);
  // The animation ends where the stored values are.
  EXPECT_EQ(page->CurrentLevelShown(), c.storedLevel);
  EXPECT_EQ(page->TargetExp(), c.storedExp);

  // Every peer advances the level.
  EXPECT_EQ(levels->currentLevelIndex, 2);
  // This holds for the failed row too: the advance from 1 to 2 doesn't depend on winning.
  EXPECT_EQ(prefs.GetInt("CurrentLevel"), 2);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, ResultPageExpTest, ::testing::ValuesIn(kExpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The page still credits experience without a session. Level and experience were never stored here
// and count as level 1 with 0, so the win's 200 passes the 100 needed and level 2 is stored.
TEST_F(ResultPageTest, WithoutASessionNothingIsPosted) {
  ui.log().ClearLines();
  page->Show(true, 7);
  ui.StepFor(0.5);
  EXPECT_FALSE(ui.log().Contains("Send result to server"));
  EXPECT_EQ(ui.world().Prefs().GetInt("level"), 2);
}

TEST_F(ResultPageTest, AnInvalidStoredLevelCannotHangTheLevelUp) {
  // Level 0 lies below the lowest valid level. The failed match adds 50 to the stored 120, which
  // makes the 170 used below.
  ui.world().Prefs().SetInt("level", 0);
  ui.world().Prefs().SetInt("exp", 120);
  page->Show(false, 0);
  // Read as level 1: 170 -> level 2 with 70.
  EXPECT_EQ(ui.world().Prefs().GetInt("level"), 2);
  EXPECT_EQ(ui.world().Prefs().GetInt("exp"), 70);
}

TEST_F(ResultPageTest, TheClaimButtonsTakeThePlayerBackToTheLobby) {
  engine::World& world = ui.world();
  auto* matchmaking = PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking");
  engine::SceneObject& environment = world.CreateObject("Environment");
  environment.SetActive(false);
  // The claim is expected to switch this object on again, so it starts inactive and is handed to
  // the matchmaking page by hand.
  matchmaking->environment = &environment;
  // The lobby page is hidden first, so that the alpha of 1 found after the first claim is the
  // claim's doing.
  PageManager::GetPage("Lobby")->Hide();
  // The scene loaders do nothing but report success; the test needs the scenes only by name, to
  // see which one is active.
  world.Scenes().SetBuildList({{"Start", [](engine::Scene&, engine::World&) { return true; }},
                               {"Lobby", [](engine::Scene&, engine::World&) { return true; }},
                               {"Level1", [](engine::Scene&, engine::World&) { return true; }}});
  world.Scenes().LoadSceneAsync("Lobby");
  auto level = world.Scenes().LoadSceneAsync("Level1");
  ui.StepFor(0.1);
  ASSERT_TRUE(level.IsDone());

  for (const char* button : {"Result/ClaimButton", "Result/X2ClaimButton"}) {
    // Each round starts from Level1 as the active scene, since the previous claim has left Lobby
    // active.
    world.Scenes().SetActiveScene(world.Scenes().GetSceneByName("Level1"));
    // Some stones are needed: at zero the x2 button is inactive and could not stand in for a
    // player's press.
    page->Show(true, 3);
    ui.StepFor(0.3);
    ASSERT_TRUE(ui.Press(button)) << button;
    EXPECT_FLOAT_EQ(page->Get<engine::CanvasGroup>()->alpha, 0.0f) << button;
    EXPECT_FALSE(page->Get<engine::CanvasGroup>()->blocksRaycasts);
    EXPECT_TRUE(environment.ActiveSelf());
    EXPECT_FLOAT_EQ(PageManager::GetPage<Sources::Lobby::LobbyPage>("Lobby")->Get<engine::CanvasGroup>()->alpha,
                    1.0f);
    EXPECT_EQ(world.Scenes().ActiveScene()->Name(), "Lobby");
    environment.SetActive(false);
  }
}

// The press comes at 0.1 s, halfway through the 0.2 s fade. The test then waits well past the
// fade's end, because a fade still running would bring alpha back to 1 over the hidden page.
TEST_F(ResultPageTest, AClaimDuringTheFadeInKeepsThePageHidden) {
  page->Show(false, 0);
  ui.StepFor(0.1);
  ASSERT_TRUE(ui.Press("Result/ClaimButton"));
  ui.StepFor(0.5);
  EXPECT_FLOAT_EQ(page->Get<engine::CanvasGroup>()->alpha, 0.0f);
  EXPECT_FALSE(page->Get<engine::CanvasGroup>()->blocksRaycasts);
}

// A host and a client over loopback, each with the lobby scene's pages, a launcher on its runner and
// the service clients pointed at a real backend.
class ResultPostTest : public ::testing::Test {
 protected:
  // Pointers into one peer's own world. Host and client each have their own page, level
  // controller, service clients and preferences, so what one does can be told from what the other
  // does.
  struct Side {
    net_testing::Peer* peer = nullptr;
    ResultPage* page = nullptr;
    Sources::LevelController* levels = nullptr;
    LobbyManager* lobby = nullptr;
    AccountManager* account = nullptr;
    std::vector<engine::Ref<engine::SceneObject>> players;
  };

  void SetUp() override {
    ASSERT_TRUE(backend.Running());
    auto [h, c] = harness.HostAndClient();
    host.peer = h;
    client.peer = c;
    Prepare(host);
    Prepare(client);
  }

  void Prepare(Side& side) {
    engine::World& world = *side.peer->world;
    // PageManager::GetPage takes no world argument, so this peer's world has to be the current one
    // while its pages are built and looked up.
    engine::WorldScope scope(world);
    world.Prefs().SetInt("CurrentLevel", 1);
    Game::UI::RegisterUiTemplates(world);
    world.Construct("Start scene", nullptr, [&](engine::SceneObject& o) {
      auto& requests = o.AddComponent<Requests>();
      BackendSettings settings;
      settings.baseURL = backend.BaseURL();
      // The request component gets the test backend's address before the account and lobby
      // managers that sit beside it are added.
      requests.Configure(settings);
      side.account = &o.AddComponent<AccountManager>();
      side.lobby = &o.AddComponent<LobbyManager>();
    });
    world.Construct("Lobby scene", nullptr, [&](engine::SceneObject& o) {
      auto& multiplayer = o.AddComponent<Sources::Network::MultiplayerManager>();
      engine::SceneObject& launcherObject = world.CreateObject("NetLauncher", &o);
      multiplayer.Launcher = &launcherObject.AddComponent<Sources::Network::NetLauncher>();
      // The launcher is given the peer's existing runner directly; the harness has already
      // connected host and client, so no launch takes place here.
      multiplayer.Launcher->Runner = side.peer->runner;
      side.levels = &o.AddComponent<Sources::LevelController>();
      side.levels->Levels = {"Level1", "Level2", "Level3"};
      engine::SceneObject& canvas = world.CreateObject("Canvas", &o);
      canvas.AddComponent<engine::Canvas>();
      Game::UI::BuildPages(world, canvas);
    });
    side.page = PageManager::GetPage<ResultPage>("Result");
    ASSERT_NE(side.page, nullptr);
    // The page must post through the lobby manager set up above, which is the one next to the
    // configured Requests.
    side.page->lobbyManager = side.lobby;
  }

  // The registry as a match leaves it: bots first, then the humans in slot order.
  void Register(Side& side, const std::vector<std::pair<int, std::string>>& players) {
    engine::World& world = *side.peer->world;
    engine::WorldScope scope(world);
    // Players enter the registry in list order. That order matters, because the host's posted
    // results are compared as JSON text. The id is set before AddPlayer, and the scope makes the
    // static registry that of this side.
    for (const auto& [slot, id] : players) {
      engine::SceneObject& o = world.CreateObject("Player " + id);
      auto& player = o.AddComponent<Sources::Player>();
      player.UserID = id;
      Sources::PlayerManager::AddPlayer(&player);
      side.players.push_back(&o);
    }
  }

  // The limit is real time, not game time, since the answers come from a separate process. The
  // condition is tested before the deadline, and false means that the time ran out.
  bool StepUntil(const std::function<bool()>& done, double seconds = 60.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      harness.Step();
    }
    return true;
  }

  // Accounts, league entries and a registered match, as the host's world would have them.
  std::string RegisterMatch() {
    engine::WorldScope scope(*host.peer->world);
    int answers = 0;
    for (const auto& [id, name] : {std::pair{"host-1", "Hostess"}, std::pair{"guest-1", "Guest"}})
      host.account->Register(id, name, [&](const UserData&) { ++answers; });
    // Both accounts must be answered for before the match that names them is registered.
    EXPECT_TRUE(StepUntil([&] { return answers == 2; }));
    // An optional tells "no answer yet" from an answer. If none comes, the function returns an
    // empty string, which callers can test for.
    std::optional<std::string> matchID;
    host.lobby->RegisterMatch("host-1", {{"BOT"}, {"host-1"}, {"guest-1"}},
                              [&](const MatchInfo& info) { matchID = info.ID; });
    EXPECT_TRUE(StepUntil([&] { return matchID.has_value(); }));
    return matchID.value_or("");
  }

  // Declared before the harness, so it is destroyed after it and the backend outlives the peers
  // that talk to it.
  backend_testing::BackendProcess backend;
  net_testing::Harness harness;
  Side host, client;
};

TEST_F(ResultPostTest, TheHostPostsTheTeamScoreForEveryRegisteredPlayerAndTheClientNothing) {
  const std::string matchID = RegisterMatch();
  ASSERT_FALSE(matchID.empty());
  // The host's page finds the match to report through this preference, so it is set before Show.
  host.peer->world->Prefs().SetString("CurrentMatchID", matchID);
  Register(host, {{-1, "BOT"}, {0, "host-1"}, {1, "guest-1"}});
  // The client gets the same registry as the host, so its silence comes from its role and not from
  // a lack of players.
  Register(client, {{-1, "BOT"}, {0, "host-1"}, {1, "guest-1"}});
  for (Side* side : {&host, &client}) {
    engine::WorldScope scope(*side->peer->world);
    side->peer->log().ClearLines();
    side->page->Show(true, 7);
  }

  engine::Log& hostLog = host.peer->log();
  EXPECT_TRUE(hostLog.Contains(LogLevel::Error, "Send result to server"));
  for (const char* id : {"BOT", "host-1", "guest-1"})
    EXPECT_TRUE(hostLog.Contains(LogLevel::Error, std::string("Result User ID : ") + id)) << id;
  // Each player gets the same score, 14 for 7 stones, with the bot included. The order is that of
  // registration.
  const std::vector<PlayerResult> sent = {{"BOT", 14}, {"host-1", 14}, {"guest-1", 14}};
  EXPECT_TRUE(hostLog.Contains(LogLevel::Error, ToJsonText(sent)));

  // The answer's standings, one line per player the backend knows.
  ASSERT_TRUE(StepUntil([&] { return HasStanding(hostLog, "Hostess", 14); }));
  EXPECT_TRUE(HasStanding(hostLog, "Guest", 14));

  // The client posts nothing but advances exactly like the host.
  engine::Log& clientLog = client.peer->log();
  EXPECT_FALSE(clientLog.Contains("Send result to server"));
  for (Side* side : {&host, &client}) {
    engine::PreferenceStore& prefs = side->peer->world->Prefs();
    EXPECT_EQ(prefs.GetInt("level"), 2) << side->peer->world->Name();
    EXPECT_EQ(prefs.GetInt("exp"), 100);
    EXPECT_EQ(prefs.GetInt("CurrentLevel"), 2);
  }
}

TEST_F(ResultPostTest, AFailedMatchPostsScoreZero) {
  const std::string matchID = RegisterMatch();
  host.peer->world->Prefs().SetString("CurrentMatchID", matchID);
  // The bot was part of the registered match but is left out of the registry here, so the expected
  // post names the two humans only.
  Register(host, {{0, "host-1"}, {1, "guest-1"}});
  engine::WorldScope scope(*host.peer->world);
  host.page->Show(false, 0);
  EXPECT_TRUE(host.peer->log().Contains(LogLevel::Error, ToJsonText({{"host-1", 0}, {"guest-1", 0}})));
  ASSERT_TRUE(StepUntil([&] { return HasStanding(host.peer->log(), "Guest", 0); }));
  EXPECT_TRUE(HasStanding(host.peer->log(), "Hostess", 0));
}

}  // namespace
