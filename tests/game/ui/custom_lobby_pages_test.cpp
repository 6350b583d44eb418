// The custom lobby pages: a lobby created by one world is joined by its code from another over the
// session service, the join errors, the way back, and the join panel's handling of the waiting
// overlay when a failure comes before the overlay has shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "game/flow/flow_game.h"
#include "game/ui/custom_lobby_page.h"
#include "game/ui/line_info.h"
#include "game/ui/lobby_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/waiting_page.h"
#include "ui_test_support.h"

namespace {

using flow_testing::FlowGame;
using flow_testing::GamePeer;
using Game::UI::PageManager;
using Game::UI::WaitingPage;
using Sources::Lobby::CreateCustomLobbyPanel;
using Sources::Lobby::CustomLobbyPage;
using Sources::Lobby::JoinCustomLobbyPanel;
using Sources::Network::ConnectionStatus;
using Sources::Network::PlayState;

// Counts the messages now in the world, including ones from an earlier failure, so a test that
// expects a new one compares with the count taken before.
size_t MessagesShowing(const GamePeer& p, const std::string& text) {
  size_t n = 0;
  for (auto* line : p.world().FindAll<Sources::Utility::LineInfo::LineInfoMessage>(true))
    if (line->messageText && line->messageText->text == text) ++n;
  return n;
}

// False when the object is missing, has no button, or the button does not take the click. The work
// runs inside p.In because several peers share one process, and the lookup and the click must act
// in this peer's world.
bool Press(const GamePeer& p, std::string_view path) {
  return p.In([&] {
    auto* o = p.world().FindByPath(path, true);
    auto* button = o ? o->Get<engine::Button>() : nullptr;
    return button && button->Click();
  });
}

// GetPage is static and takes no world, so it has to be called inside p.In to find this peer's
// page and not another's.
CustomLobbyPage* Page(const GamePeer& p) {
  return p.In([] { return PageManager::GetPage<CustomLobbyPage>("CustomLobby"); });
}

class CustomLobbyFlowTest : public ::testing::Test {
 protected:
  // Two spawn points make Level1 a match for two, which the host and one client fill.
  CustomLobbyFlowTest() : game(false) { game.content.SetSpawnPoints("Level1", 2); }

  // From the lobby menu to a created lobby whose session is up; its code.
  std::string Create(GamePeer& host) {
    // These are EXPECT and not ASSERT because a gtest ASSERT can only be used in a function that
    // returns void, and this one returns the code.
    EXPECT_TRUE(Press(host, "Lobby/CustomLobbyButton"));
    EXPECT_TRUE(Press(host, "CustomLobby/Buttons/CreateButton"));
    CreateCustomLobbyPanel* create = Page(host)->createCustomLobbyPanel.Get();
    EXPECT_TRUE(create->IsVisible());
    EXPECT_FLOAT_EQ(Page(host)->buttons->alpha, 0.0f);
    EXPECT_FALSE(create->backButton->ActiveSelf());
    EXPECT_TRUE(create->Enabled());
    EXPECT_EQ(create->lobbyCodeText->text, create->LobbyCode());
    // The code is on screen as soon as the button is pressed, but the session comes up some steps
    // later. Returning earlier would let a client look for a lobby that is not there yet.
    EXPECT_TRUE(game.StepUntil([&] { return create->IsCreateGame(); }));
    return create->LobbyCode();
  }
  // From the lobby menu to a pressed join with `code`.
  void Join(GamePeer& client, const std::string& code) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on to
    // its own checks.
    ASSERT_TRUE(Press(client, "Lobby/CustomLobbyButton"));
    ASSERT_TRUE(Press(client, "CustomLobby/Buttons/JoinButton"));
    JoinCustomLobbyPanel* join = Page(client)->joinCustomLobbyPanel.Get();
    ASSERT_TRUE(join->IsVisible());
    join->inputField->SetText(code);
    ASSERT_TRUE(Press(client, "CustomLobby/Join/JoinButton"));
    // The overlay is requested with a delay, so right after the press it is pending and not yet
    // visible.
    EXPECT_TRUE(client.In([] { return WaitingPage::Instance()->IsPending(); }));
  }

  FlowGame game;
};

TEST_F(CustomLobbyFlowTest, ALobbyCreatedByOneWorldIsJoinedByItsCodeFromAnother) {
  GamePeer& host = game.AddLoaded("host", 0);
  GamePeer& client = game.AddLoaded("client", 0);
  const std::string code = Create(host);
  EXPECT_THAT(code, ::testing::MatchesRegex("[1-9][0-9][0-9][0-9]"));
  // With bots the free seat could be taken before the client joins.
  EXPECT_FALSE(host.manager()->IsSpawnBot());

  Join(client, code);
  // Both sides are checked, as the host can count the new player before the client has received
  // both.
  ASSERT_TRUE(game.StepUntil([&] { return host.PlayerCount() == 2 && client.PlayerCount() == 2; }));
  EXPECT_TRUE(client.runner()->IsClient());
  EXPECT_EQ(MessagesShowing(client, "Join lobby failed!"), 0u);
  // Both seats are humans: the match goes on to its registration (no backend here).
  ASSERT_TRUE(game.StepUntil([&] { return host.InState(PlayState::BACKENDREGISTER); }));
}

TEST_F(CustomLobbyFlowTest, JoiningAnUnknownCodeSaysSoAndFreesTheScreen) {
  GamePeer& host = game.AddLoaded("host", 0);
  GamePeer& client = game.AddLoaded("client", 0);
  const std::string code = Create(host);
  // The host may draw any code from 1000 on, 1000 included, so the wrong code switches to 1001 in
  // that case.
  for (const std::string& wrong : {std::string(code == "1000" ? "1001" : "1000"), std::string()}) {
    SCOPED_TRACE("code \"" + wrong + "\"");
    // Taken before the join, since a message from the previous pass may still be showing.
    const size_t before = MessagesShowing(client, "Join lobby failed!");
    Join(client, wrong);
    ASSERT_TRUE(game.StepUntil([&] { return MessagesShowing(client, "Join lobby failed!") == before + 1; }));
    EXPECT_TRUE(client.log().Contains(engine::LogLevel::Error, "Create lobby error No lobby"));
    client.In([] {
      EXPECT_FALSE(WaitingPage::Instance()->IsVisible());
      EXPECT_FALSE(WaitingPage::Instance()->IsPending());
      return 0;
    });
    EXPECT_TRUE(Page(client)->joinCustomLobbyPanel->IsVisible());
    EXPECT_EQ(host.PlayerCount(), 1u);
    // One press closes only the join panel and brings back the buttons, which Join needs on the
    // next pass.
    ASSERT_TRUE(Press(client, "CustomLobby/BackButton"));
  }
}

TEST_F(CustomLobbyFlowTest, BackFromACreatedLobbyShutsItsSessionDownAndBringsTheLobbyBack) {
  GamePeer& host = game.AddLoaded("host", 0);
  Create(host);
  CreateCustomLobbyPanel* create = Page(host)->createCustomLobbyPanel.Get();
  // The panel's own back button comes some time after the session is up.
  ASSERT_TRUE(game.StepUntil([&] { return create->backButton->ActiveSelf(); }));
  ASSERT_TRUE(Press(host, "CustomLobby/Create/BackButton"));
  // No step has run since the press, so the panel has to close at once. Shutting the session down
  // takes longer, which is why Launcher is waited for below.
  EXPECT_FALSE(create->Enabled());
  EXPECT_FALSE(create->IsVisible());
  EXPECT_FALSE(create->IsCreateGame());
  ASSERT_TRUE(game.StepUntil([&] { return !host.manager()->Launcher; }));
  EXPECT_EQ(host.world().Scenes().ActiveScene()->Name(), "Lobby");
  auto* lobby = host.In([] { return Sources::Lobby::LobbyPage::Instance(); });
  EXPECT_FLOAT_EQ(lobby->Get<engine::CanvasGroup>()->alpha, 1.0f);
}

// Without the session service: the page's own state.
class CustomLobbyPageTest : public ::testing::Test {
 protected:
  CustomLobbyPageTest() {
    // The join failure message is shown through a LineInfoManager, so the world is given one
    // before the tests run.
    ui.world().Construct("LineInfo", nullptr,
                         [](engine::SceneObject& o) { o.AddComponent<Sources::Utility::LineInfo::LineInfoManager>(); });
    // There is only one world here, so the static lookups need no p.In. The pointers belong to
    // that world and are valid as long as ui is.
    page = PageManager::GetPage<CustomLobbyPage>("CustomLobby");
    waiting = WaitingPage::Instance();
  }
  size_t Messages() {
    size_t n = 0;
    for (auto* line : ui.world().FindAll<Sources::Utility::LineInfo::LineInfoMessage>(true))
      if (line->messageText->text == JoinCustomLobbyPanel::kJoinFailedMessage) ++n;
    return n;
  }

  ui_testing::UiWorld ui;
  CustomLobbyPage* page = nullptr;
  WaitingPage* waiting = nullptr;
};

TEST_F(CustomLobbyPageTest, BackClosesTheOpenPanelOrThePage) {
  page->Show();
  page->ButtonJoinLobby();
  EXPECT_TRUE(page->joinCustomLobbyPanel->IsVisible());
  // The first back closes the panel and leaves the page with its buttons showing; the second, with
  // no panel open, hides the page and the buttons.
  page->ButtonBack();
  EXPECT_FALSE(page->joinCustomLobbyPanel->IsVisible());
  EXPECT_FLOAT_EQ(page->buttons->alpha, 1.0f);
  EXPECT_FLOAT_EQ(page->Get<engine::CanvasGroup>()->alpha, 1.0f);
  page->ButtonBack();
  EXPECT_FLOAT_EQ(page->Get<engine::CanvasGroup>()->alpha, 0.0f);
  EXPECT_FLOAT_EQ(page->buttons->alpha, 0.0f);
}

TEST_F(CustomLobbyPageTest, EveryCreateDrawsACodeFrom1000To9998) {
  CreateCustomLobbyPanel* create = page->createCustomLobbyPanel.Get();
  std::set<std::string> codes;
  for (int i = 0; i < 200; ++i) {
    create->Show();
    const int code = std::stoi(create->lobbyCodeText->text);
    EXPECT_GE(code, 1000);
    EXPECT_LE(code, 9998);
    codes.insert(create->lobbyCodeText->text);
  }
  // Codes may repeat: 200 draws from 8999 values give about two repeats on average. More than 100
  // different ones is a wide margin that a fixed or barely changing code would still miss.
  EXPECT_GT(codes.size(), 100u);
  EXPECT_EQ(ui.analytics->Count("design:CreateCustomLobby"), 200u);
}

// Only a failure acts, on the overlay whether it has shown yet or not; the screen is then free.
TEST_F(CustomLobbyPageTest, AJoinFailureRemovesTheOverlayShownOrStillPending) {
  const struct {
    ConnectionStatus status;
    bool overlayShown;
    bool acts;
  } cases[] = {
      {ConnectionStatus::Failed, false, true},       {ConnectionStatus::Failed, true, true},
      {ConnectionStatus::Disconnected, false, true}, {ConnectionStatus::Connected, true, false},
      {ConnectionStatus::Loading, false, false},     {ConnectionStatus::Connecting, true, false},
  };
  JoinCustomLobbyPanel* join = page->joinCustomLobbyPanel.Get();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Sources::Network::ConnectionStatusName(c.status)) +
                 (c.overlayShown ? " shown" : " pending"));
    waiting->Show(JoinCustomLobbyPanel::kWaitingDelaySeconds);
    if (c.overlayShown) ui.StepFor(0.3);
    // Makes sure the case starts as described: 0.3 s is longer than the overlay's delay, and
    // without that step it is still pending.
    ASSERT_EQ(waiting->IsVisible(), c.overlayShown);
    const size_t before = Messages();
    join->OnJoinStatus(c.status, "No lobby");
    EXPECT_EQ(Messages(), before + (c.acts ? 1 : 0));
    // Gives a pending overlay time to appear. After a failure it must stay away, which shows that
    // the request was cancelled and not just hidden; in the Loading case it must come up as
    // planned.
    ui.StepFor(0.3);
    EXPECT_EQ(waiting->IsVisible(), !c.acts);
    EXPECT_EQ(waiting->Get<engine::CanvasGroup>()->blocksRaycasts, !c.acts);
    // Clears the overlay that the cases without a failure leave showing, so the next case starts
    // from a hidden one.
    waiting->Hide();
  }
}

}  // namespace
