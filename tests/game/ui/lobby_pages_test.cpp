// The lobby and matchmaking pages as the lobby scene's builder makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/platform.h"
#include "engine/prefs.h"
#include "engine/tweens.h"
#include "game/ui/custom_lobby_page.h"
#include "game/ui/lobby_page.h"
#include "game/ui/log_console_panel.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "game/ui/waiting_page.h"
#include "support/files.h"
#include "ui_test_support.h"

namespace {

using engine::LogLevel;
using Game::UI::PageManager;
using Sources::Lobby::LobbyPage;
using Sources::Lobby::MatchmakingPage;

// Builds the lobby's pages in a test world, presses their buttons and reads back canvas groups,
// analytics events and the log. The fixture stores the level preference first, then builds the
// pages, steps one frame and looks up the lobby and matchmaking pages that the tests share.
// Time-based behaviour is checked by stepping frames, and presses go through the button's path in
// the hierarchy or straight to the handler. A separate test, without the fixture, loads the UI
// settings file and checks which contents are refused.
class LobbyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A player who has finished a match: the menu waits.
    ui.world().Prefs().SetInt("CurrentLevel", 1);
    // The preference has to be stored before this point: without it the lobby launches the
    // tutorial at start instead of showing the menu.
    ui.pages = &Game::UI::BuildPages(ui.world(), *ui.canvas);
    ui.Step();
    lobby = LobbyPage::Instance();
    matchmaking = PageManager::GetPage<MatchmakingPage>("Matchmaking");
    ASSERT_NE(lobby, nullptr);
    ASSERT_NE(matchmaking, nullptr);
  }
  // Reads the canvas group beside the given component, so the component's object must have one.
  float Alpha(const engine::Component* page) { return page->Get<engine::CanvasGroup>()->alpha; }

  ui_testing::UiWorld ui{false};
  LobbyPage* lobby = nullptr;
  MatchmakingPage* matchmaking = nullptr;
};

TEST_F(LobbyPagesTest, EveryPageIsCollectedAndOnlyTheLobbyIsShownOnStart) {
  for (const char* name : {"Lobby", "Matchmaking", "Result", "Waiting"})
    EXPECT_NE(PageManager::GetPage(name), nullptr) << name;
  EXPECT_NE(PageManager::GetPage<Game::UI::ResultPage>("Result"), nullptr);
  EXPECT_NE(PageManager::GetPage<Game::UI::WaitingPage>("Waiting"), nullptr);
  // Shown is judged by the group's alpha and raycast blocking, since the lobby's IsVisible stays
  // false even while it is on screen.
  EXPECT_FLOAT_EQ(Alpha(lobby), 1.0f);
  EXPECT_TRUE(lobby->Get<engine::CanvasGroup>()->blocksRaycasts);
  EXPECT_FALSE(lobby->IsVisible());  // a flag nothing sets
  EXPECT_FLOAT_EQ(Alpha(matchmaking), 0.0f);
  EXPECT_FALSE(matchmaking->IsVisible());
  EXPECT_FLOAT_EQ(Alpha(PageManager::GetPage<Game::UI::ResultPage>("Result")), 0.0f);
}

TEST_F(LobbyPagesTest, TheStartButtonCoversTheLobbyWithMatchmakingAndSendsItsEvent) {
  ASSERT_TRUE(ui.Press("Lobby/StartButton"));
  EXPECT_TRUE(matchmaking->IsVisible());
  // The lobby is not hidden: its alpha stays 1 while matchmaking is shown as well.
  EXPECT_FLOAT_EQ(Alpha(lobby), 1.0f);
  EXPECT_EQ(ui.analytics->Count("design:StartMatchmaking"), 1u);
}

TEST_F(LobbyPagesTest, TheCustomLobbyButtonSendsItsEventAndShowsThePage) {
  // The whole event list is compared below, so events sent during set-up have to go first.
  ui.analytics->events.clear();
  ASSERT_TRUE(ui.Press("Lobby/CustomLobbyButton"));
  EXPECT_EQ(ui.analytics->events, (std::vector<std::string>{"design:OpenCustomLobbyPage"}));
  EXPECT_FLOAT_EQ(Alpha(PageManager::GetPage<Sources::Lobby::CustomLobbyPage>("CustomLobby")), 1.0f);
}

TEST_F(LobbyPagesTest, TheCommunityButtonOpensTheConfiguredInvite) {
  std::vector<std::string> opened;
  // The opener records the address instead of opening it. It holds a reference to the local
  // `opened`, while the world lives on until the fixture is destroyed, so nothing may open a URL
  // after the test body ends.
  ui.world().Platform().SetUrlOpener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  lobby->communityInviteUrl = "https://community.example.org/orebound";
  ASSERT_TRUE(ui.Press("Lobby/CommunityButton"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://community.example.org/orebound"}));
  EXPECT_EQ(ui.analytics->Count("design:JoinCommunity"), 1u);
}

TEST_F(LobbyPagesTest, OnlyTheTenthSettingsPressRevealsTheLogConsole) {
  auto* console = ui.world().FindFirst<Game::UI::LogConsolePanel>();
  ASSERT_NE(console, nullptr);
  auto* group = console->Get<engine::CanvasGroup>();
  // Nine presses stay one short of the threshold; the next single press has to make the
  // difference.
  for (int press = 1; press <= 9; ++press) ASSERT_TRUE(ui.Press("Lobby/SettingsButton"));
  EXPECT_FALSE(console->IsRevealed());
  EXPECT_FLOAT_EQ(group->alpha, 0.0f);
  ASSERT_TRUE(ui.Press("Lobby/SettingsButton"));
  EXPECT_TRUE(console->IsRevealed());
  EXPECT_TRUE(group->blocksRaycasts);
  EXPECT_TRUE(console->Console()->Visible());

  // Closed again, later presses leave it closed.
  group->alpha = 0.0f;
  // Fifteen more calls bring the count from 10 to 25. They pass 20, so a reveal on every tenth
  // press would be caught here.
  for (int press = 11; press <= 25; ++press) lobby->ButtonSettings();
  EXPECT_FLOAT_EQ(group->alpha, 0.0f);
  EXPECT_EQ(lobby->SettingsButtonClickCount(), 25);
}

TEST_F(LobbyPagesTest, ConnectionFailedBeforeAnyShowDoesNothing) {
  ui.log().ClearLines();
  // Even with its panel group made visible by someone else, the page has not been shown.
  matchmaking->Get<engine::CanvasGroup>()->alpha = 1.0f;
  matchmaking->ConnectionFailed();
  EXPECT_FALSE(ui.log().Contains("Relaunch"));
  // Stronger than the check above: the call must not log anything at all.
  EXPECT_TRUE(ui.log().Lines().empty());
}

TEST_F(LobbyPagesTest, TheIconPulsesWhileShownAndStopsWithinTwoSecondsOfHide) {
  auto* icon = matchmaking->monsterIcon.Get();
  ASSERT_NE(icon, nullptr);
  matchmaking->Show();
  // 1 -> 0.1 over 2 s, back to 1 over 1 s, again and again.
  float low = 1.0f;
  // The 120 frames cover the two-second fade. Alpha is sampled before each step, so `low` covers
  // the frames up to the last step and the value after it is checked separately.
  for (int frame = 0; frame < 120; ++frame, ui.Step()) low = std::min(low, icon->color.a);
  EXPECT_NEAR(low, 0.1f, 0.05f);
  EXPECT_NEAR(icon->color.a, 0.1f, 0.05f);
  ui.StepFor(1.0);
  EXPECT_NEAR(icon->color.a, 1.0f, 0.05f);
  ui.StepFor(1.0);  // on the way down again
  // Four seconds in, the second fade is half done; a straight line from 1 to 0.1 would give 0.55.
  // The wide bounds leave room for easing.
  EXPECT_GT(icon->color.a, 0.15f);
  EXPECT_LT(icon->color.a, 0.95f);

  matchmaking->Hide();
  ui.StepFor(2.0);
  // The page itself is the key under which its tweens are found, so this asks about the pulse and
  // not about other animations in the world.
  EXPECT_FALSE(ui.world().Tweens().IsTweening(matchmaking));
  const float left = icon->color.a;
  ui.StepFor(3.0);
  EXPECT_FLOAT_EQ(icon->color.a, left);
}

TEST_F(LobbyPagesTest, DoneAndShowLobbyAssetsSwitchTheSurroundings) {
  // The surroundings are made here and handed to the page, which switches this object off and on.
  engine::SceneObject& environment = ui.world().CreateObject("Environment");
  matchmaking->environment = &environment;
  matchmaking->Show();
  // Hidden first so that the alpha of 1 at the end can only come from ShowLobbyAssets.
  lobby->Hide();
  matchmaking->Done();
  EXPECT_FALSE(environment.ActiveSelf());
  EXPECT_FALSE(matchmaking->IsVisible());
  EXPECT_FALSE(matchmaking->Get<engine::CanvasGroup>()->blocksRaycasts);

  matchmaking->ShowLobbyAssets();
  EXPECT_TRUE(environment.ActiveSelf());
  EXPECT_FLOAT_EQ(Alpha(lobby), 1.0f);
}

// Loads the real content directory first, then a temporary one whose single file is rewritten for
// each case.
TEST(UiContentTest, TheShippedFileLoadsAndBadOnesAreRefused) {
  testing_support::TestWorld tw;
  std::string error;
  ASSERT_TRUE(Game::UI::LoadUiContent(tw.world(), OREBOUND_CONTENT_DIR, error)) << error;

  testing_support::TempDir dir{"orebound-ui-content"};
  // Replaces ui.json, clears the previous message and returns the loader's result, so `error`
  // belongs to the latest case only.
  const auto write = [&](const std::string& text) {
    testing_support::WriteFile(dir.path() / "ui.json", text);
    error.clear();
    return Game::UI::LoadUiContent(tw.world(), dir.path(), error);
  };
  EXPECT_FALSE(write(R"({"communityInviteUrl": "file:///etc/passwd"})"));
  // The message has to name the offending field by its JSON path.
  EXPECT_NE(error.find("$.communityInviteUrl"), std::string::npos) << error;
  // The address is acceptable here; the unknown key alone causes the refusal.
  EXPECT_FALSE(write(R"({"communityInviteUrl": "https://x.example.org", "extra": 1})"));
  EXPECT_FALSE(write("{"));
  // A good file in the same directory loads after the failures, which shows that the refusals came
  // from the contents and not from the place.
  EXPECT_TRUE(write(R"({"communityInviteUrl": "https://x.example.org/invite"})")) << error;
}

}  // namespace
