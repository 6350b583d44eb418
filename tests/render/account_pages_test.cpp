// The first start of a fresh profile and the leaderboard, in a window under a virtual display, played
// by synthesised SDL events against the real backend in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/flow/flow_game.h"
#include "game/ui/account_page.h"
#include "game/ui/custom_lobby_page.h"
#include "game/ui/leaderboard/leader_board_page.h"
#include "game/ui/waiting_page.h"
#include "render/pages/ui_items.h"
#include "render/support/test_window.h"
#include "render/support/window_page_test.h"
#include "server/store.h"

namespace {

using Pixel = std::array<uint8_t, 4>;
using Sources::Account::AccountPage;

// Compares red, green and blue and ignores alpha. A channel of 0.12 becomes 31 (30.6 rounded), so
// with the default tolerance 25 to 37 pass; this leaves room for rounding in the renderer.
bool Near(const Pixel& p, engine::Color c, int tolerance = 6) {
  const auto byte = [](float v) { return static_cast<int>(v * 255.0f + 0.5f); };
  return std::abs(p[0] - byte(c.r)) <= tolerance && std::abs(p[1] - byte(c.g)) <= tolerance &&
         std::abs(p[2] - byte(c.b)) <= tolerance;
}

class AccountPagesTest : public render_testing::WindowPageTest {
 protected:
  // Looks the rectangle up at the time of the click, so it follows the present layout. The frame
  // afterwards lets the world act on the click before the test goes on.
  void ClickOn(engine::World& world, std::string_view path) {
    const engine::Vector2 c = RectOf(world, path).Center();
    window->Click(c.x, c.y);
    window->Frame(world);
  }
  // Pixels of `rect` that are near `colour`.
  int Count(const engine::Rect& rect, const std::function<bool(const Pixel&)>& match) {
    // Samples every second pixel in both directions, so the result is about a quarter of the
    // matching pixels. The thresholds in the tests are in samples.
    int n = 0;
    for (float y = rect.y; y < rect.YMax(); y += 2.0f)
      for (float x = rect.x; x < rect.XMax(); x += 2.0f) n += match(At(x, y));
    return n;
  }
  // Steps the game until `done` (HTTP answers get real time to come), then draws a frame.
  bool Play(flow_testing::FlowGame& game, engine::World& world, const std::function<bool()>& done) {
    // The frame is drawn whether or not `done` came true, so pixels read afterwards, or in a
    // failure's message, show the latest state.
    const bool reached = game.StepUntil(done, 3000, true);
    window->Frame(world);
    return reached;
  }
};

// Goes through the page in the order a new player meets it: terms, a name that is too short, a
// good name. The end is checked in the backend's store, not only on the page.
TEST_F(AccountPagesTest, AFreshProfileAcceptsTheTermsIsToldTheNameRuleAndRegistersTheNameTypedIn) {
  flow_testing::FlowGame game(true);
  flow_testing::GamePeer& p = game.Add("fresh");
  engine::World& world = p.world();
  // A player at the screen answers the page.
  Game::UI::SetAccountAutopilot(world, std::nullopt);
  // Written by StartGame's callback during later steps, not by the call itself. `message` is added
  // to the failure texts so that an early end of the start explains itself.
  bool finished = false, ok = false;
  std::string message;
  p.In([&] {
    Sources::Network::StartGame(world, [&](bool good, const std::string& m) {
      finished = true;
      ok = good;
      message = m;
    });
    return 0;
  });
  AccountPage* page = nullptr;
  ASSERT_TRUE(Play(game, world,
                   [&] {
                     // The page appears some steps after the start, so it is looked up again each
                     // time; the null checks cover the steps before the page and its panel exist.
                     page = world.FindFirst<AccountPage>();
                     return page && page->privacyPanel && page->privacyPanel->IsOpen();
                   }))
      << "the privacy panel did not open; stage " << (page ? int(page->CurrentStage()) : -1) << " finished " << finished
      << " " << message;

  // The privacy panel where the layout puts it, on the page's backdrop.
  const engine::Color panelColour{0.12f, 0.14f, 0.2f, 1.0f}, backdrop{0.08f, 0.1f, 0.16f, 1.0f};
  // Probes 8 pixels inside two opposite corners and 8 pixels outside the left edge, so a panel
  // that is shifted or has the wrong size shows the wrong colour at one of them.
  const engine::Rect panel = RectOf(world, "AccountPage/PrivacyPanel");
  EXPECT_TRUE(Near(At(panel.x + 8.0f, panel.y + 8.0f), panelColour));
  EXPECT_TRUE(Near(At(panel.XMax() - 8.0f, panel.YMax() - 8.0f), panelColour));
  EXPECT_TRUE(Near(At(panel.x - 8.0f, panel.y + 8.0f), backdrop));
  EXPECT_TRUE(Near(At(60.0f, 60.0f), backdrop));

  ClickOn(world, "AccountPage/PrivacyPanel/AcceptButton");
  ASSERT_TRUE(Play(game, world, [&] { return page->CurrentStage() == AccountPage::Stage::Naming; }))
      << "stage " << int(page->CurrentStage()) << " finished " << finished << " " << message;

  // The suggested name goes, a too short one is typed and confirmed.
  ClickOn(world, "AccountPage/NamePanel/NameInputField");
  // Sixteen presses are meant to clear whatever name was suggested. The check for exactly "Al"
  // below fails if any of it is left.
  for (int i = 0; i < 16; ++i) window->Key(SDL_SCANCODE_BACKSPACE);
  window->Type("Al");
  window->Frame(world);
  EXPECT_EQ(page->nameInputField->Text(), "Al");
  ClickOn(world, "AccountPage/NamePanel/ConfirmButton");
  window->Frame(world);
  // The name is turned down within the frames drawn here, without waiting for the backend, and the
  // page stays at the same stage for another try.
  EXPECT_EQ(page->info->text, AccountPage::kNameRuleMessage);
  EXPECT_EQ(page->CurrentStage(), AccountPage::Stage::Naming);
  // The message is drawn, in red, on its line.
  EXPECT_GT(Count(RectOf(world, "AccountPage/NamePanel/Info"),
                  [](const Pixel& px) { return px[0] > 180 && px[1] < 90 && px[2] < 90; }),
            20);

  ClickOn(world, "AccountPage/NamePanel/NameInputField");
  // The refused "Al" is still in the field, so these letters complete it to "Alice", the name
  // expected in the store.
  window->Type("ice");
  window->Frame(world);
  ClickOn(world, "AccountPage/NamePanel/ConfirmButton");
  // Waits for the callback and not for success, so a failed start ends the wait at once and its
  // message is shown by the next check.
  ASSERT_TRUE(Play(game, world, [&] { return finished; }));
  ASSERT_TRUE(ok) << message;
  const auto account = game.backend->store().GetAccount(page ? page->userID : "");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "Alice");
  // Waited for separately, because the league entry may reach the store after the start has
  // finished.
  ASSERT_TRUE(Play(game, world, [&] { return game.backend->store().GetStanding(account->userID).has_value(); }))
      << "no league entry";
}

// Fills the store directly, then lets a viewer open the board in the game. The expected rows come
// from the store's own chart, so the test checks that the page shows that chart unchanged and
// doesn't repeat the ranking rule.
TEST_F(AccountPagesTest, TheLeaderboardListsTheBackendsTopEntries) {
  flow_testing::FlowGame game(true);
  server::Store& store = game.backend->store();
  const std::vector<std::pair<std::string, int>> seeded = {{"Ann", 30}, {"Bob", 20}, {"Cid", 10}};
  std::vector<std::string> seats;
  for (const auto& [name, score] : seeded) {
    const std::string id = "seed-" + name;
    // The account has to exist before it joins the league, and both before the match that gives it
    // a score.
    ASSERT_TRUE(store.CreateAccount(id, name, "2026-01-01T00:00:00.000Z", "").ok());
    ASSERT_TRUE(store.JoinLeague(id, "2026-01-01T00:00:00.000Z").ok());
    seats.push_back(id);
  }
  auto match = store.CreateMatch(seats.front(), seats, "2026-01-02T00:00:00.000Z");
  ASSERT_TRUE(match.ok()) << match.detail;
  std::vector<server::PlayerResult> results;
  // Pairs players and scores by index, which holds because `seats` was filled in the order of
  // `seeded`.
  for (size_t i = 0; i < seeded.size(); ++i) results.push_back({seats[i], seeded[i].second});
  ASSERT_TRUE(store.FinishMatch(match.value->id, results, "2026-01-02T00:10:00.000Z").ok());

  flow_testing::GamePeer& p = game.Add("viewer", flow_testing::AtLevel(1));
  // Set before the game starts, so the account page is answered for the viewer and the test needs
  // no clicks to reach the lobby.
  Game::UI::SetAccountAutopilot(p.world(), Game::UI::AccountAutopilot{"Dora", true});
  ASSERT_TRUE(game.Start(p));
  engine::World& world = p.world();
  window->Frame(world);

  ClickOn(world, "Pages/Lobby/LeaderboardButton");
  auto* board = world.FindFirst<Game::UI::LeaderBoard::LeaderBoardPage>(true);
  ASSERT_TRUE(board && board->IsShown());
  const auto top = store.TopChart(10);
  // Three seeded players and the viewer. The board is compared with this list, so it is read only
  // after the viewer has started.
  ASSERT_GE(top.size(), 4u);
  // Rows are built when the league service answers.
  const auto rowNames = [&] {
    // Takes only visible texts of objects called "NameText" whose centre lies in the list, so
    // names drawn elsewhere on the screen and rows outside the visible area don't count.
    std::vector<std::string> names;
    const auto items = render::CollectUi(world, 1280.0f, 720.0f);
    const engine::Rect list = RectOf(world, "TopChartContainer");
    for (const auto& item : items)
      if (item.kind == render::ItemKind::Text && item.color.a > 0.0f && item.source &&
          item.source->Owner().Name() == "NameText" && list.Contains(item.rect.Center()))
        names.push_back(item.text);
    return names;
  };
  std::vector<std::string> expected;
  for (const auto& standing : top) expected.push_back(standing.name);
  // With >= a surplus row ends the wait too and then fails the exact comparison below, which tells
  // more than a time-out.
  ASSERT_TRUE(Play(game, world, [&] { return rowNames().size() >= expected.size(); })) << "the top chart did not fill";
  EXPECT_EQ(rowNames(), expected);
  // Listed from the top down, on screen.
  const auto items = render::CollectUi(world, 1280.0f, 720.0f);
  std::vector<float> heights;
  const engine::Rect list = RectOf(world, "TopChartContainer");
  for (const auto& item : items)
    if (item.source && item.source->Owner().Name() == "NameText" && list.Contains(item.rect.Center()))
      heights.push_back(item.rect.y);
  // Reversed and ascending means that y never grows from one row to the next in the order
  // collected: 300, 260, 220 passes, 300, 220, 260 fails.
  EXPECT_TRUE(std::is_sorted(heights.rbegin(), heights.rend()));

  // Escape closes it.
  window->Key(SDL_SCANCODE_ESCAPE);
  window->Frame(world);
  EXPECT_FALSE(board->IsShown());
}

// The texts a frame draws, visible ones only.
std::vector<std::string> VisibleTexts(engine::World& world) {
  std::vector<std::string> out;
  // The alpha limit of 0.5 treats a text as gone once it is more than half faded, unlike the row
  // check above, which accepts any alpha over 0.
  for (const auto& item : render::CollectUi(world, 1280.0f, 720.0f))
    if (item.kind == render::ItemKind::Text && item.color.a > 0.5f) out.push_back(item.text);
  return out;
}
// Compares whole texts: a message that is only part of a longer text isn't found.
bool Shows(engine::World& world, const std::string& text) {
  const auto texts = VisibleTexts(world);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Two passes through one page: a join that must fail with a message and leave no overlay behind,
// then, after backing out, a lobby that is created and shows its code.
TEST_F(AccountPagesTest, TheCustomLobbyShowsTheCodeItCreatesAndTellsWhenAJoinFails) {
  flow_testing::FlowGame game(true);
  flow_testing::GamePeer& p = game.Add("host", flow_testing::AtLevel(1));
  ASSERT_TRUE(game.Start(p));
  engine::World& world = p.world();
  window->Frame(world);
  ClickOn(world, "Pages/Lobby/CustomLobbyButton");
  // The page is found whether shown or not, so its alpha is what tells that the button opened it.
  ASSERT_GT(world.FindFirst<Sources::Lobby::CustomLobbyPage>(true)->Get<engine::CanvasGroup>()->alpha, 0.0f);

  // Join by a code no lobby has: the waiting overlay, then the failure's message.
  ClickOn(world, "CustomLobby/Buttons/JoinButton");
  ClickOn(world, "CustomLobby/Join/InputField");
  // Five characters typed, four kept: the field drops the letter, so "1234" is what the join uses.
  window->Type("12a34");
  window->Frame(world);
  auto* field = world.FindByPath("CustomLobby/Join/InputField", true)->Get<engine::InputField>();
  EXPECT_EQ(field->Text(), "1234");
  ClickOn(world, "CustomLobby/Join/JoinButton");
  // The failure is known only after the backend has answered, hence the stepping.
  ASSERT_TRUE(Play(game, world, [&] { return Shows(world, Sources::Lobby::JoinCustomLobbyPanel::kJoinFailedMessage); }))
      << "no message for the failed join";
  // The message is drawn, in the line-info canvas above the pages.
  const auto items = render::CollectUi(world, 1280.0f, 720.0f);
  const auto message = std::find_if(items.begin(), items.end(), [](const render::UiItem& i) {
    return i.kind == render::ItemKind::Text && i.text == Sources::Lobby::JoinCustomLobbyPanel::kJoinFailedMessage;
  });
  // Fatal, because the iterator is dereferenced in the next check.
  ASSERT_NE(message, items.end());
  // Near-white samples inside the text's own rectangle: the entry in the collected items says that
  // the text should be drawn, the pixels say that it was and that nothing covers it.
  EXPECT_GT(Count(message->rect, [](const Pixel& px) { return px[0] > 200 && px[1] > 200 && px[2] > 200; }), 10);
  auto* waiting = world.FindFirst<Game::UI::WaitingPage>(true);
  ASSERT_TRUE(waiting);
  // Both conditions are needed: an overlay that is hidden but still pending has not been dismissed
  // for good.
  EXPECT_TRUE(Play(game, world, [&] { return !waiting->IsVisible() && !waiting->IsPending(); }));

  // Escape backs out of the join panel to the page's choice; create: the code is shown on its panel.
  window->Key(SDL_SCANCODE_ESCAPE);
  window->Frame(world);
  // Exact values, one frame after the key: the panels have switched over completely, with the join
  // panel hidden and the two choices back.
  EXPECT_EQ(world.FindByPath("CustomLobby/Join", true)->Get<engine::CanvasGroup>()->alpha, 0.0f);
  EXPECT_EQ(world.FindByPath("CustomLobby/Buttons", true)->Get<engine::CanvasGroup>()->alpha, 1.0f);
  ClickOn(world, "CustomLobby/Buttons/CreateButton");
  auto* code = world.FindByPath("CustomLobby/Create/LobbyCodeText", true)->Get<engine::Text>();
  // Checked right after the click, with no further stepping, so the code must be there within that
  // one frame. Its four characters are as many as the join field kept above.
  ASSERT_EQ(code->text.size(), 4u);
  // The component could hold the code while its panel is hidden, so the drawn texts are searched
  // as well.
  EXPECT_TRUE(Shows(world, code->text));
}

}  // namespace
