// The pages drawn in the game's window under a private X server, checked on their pixels where the
// layout puts each panel; events are synthesised into SDL's queue as a player's would arrive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/prefs.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/ui_builder.h"
#include "render/pages/ui_draw.h"
#include "render/support/test_window.h"
#include "render/support/window_page_test.h"
#include "support/test_world.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

Pixel Expected(engine::Color c) {
  const auto byte = [](float v) { return static_cast<uint8_t>(v * 255.0f + 0.5f); };
  return {byte(c.r), byte(c.g), byte(c.b), 255};
}

// Within a few steps of rounding and blending.
::testing::AssertionResult Near(const Pixel& actual, const Pixel& expected, int tolerance = 6) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(actual[i]) - int(expected[i])) > tolerance)
      return ::testing::AssertionFailure()
             << "pixel (" << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2]) << ") is not near ("
             << int(expected[0]) << "," << int(expected[1]) << "," << int(expected[2]) << ")";
  return ::testing::AssertionSuccess();
}

class PagesScreenshotTest : public render_testing::WindowPageTest {
 protected:
  // What the window shows where no page draws: the bottom left corner.
  engine::Color Backdrop() {
    const Pixel p = At(4.0f, 4.0f);
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f};
  }
};

// The lobby scene's pages for a player who has played before.
struct LobbyWorld {
  LobbyWorld() {
    tw->Prefs().SetInt("CurrentLevel", 1);
    Game::UI::RegisterUiTemplates(tw.world());
    engine::SceneObject& canvas = tw->CreateObject("LobbyCanvas");
    canvas.AddComponent<engine::Canvas>();
    Game::UI::BuildPages(tw.world(), canvas);
    tw.Step();
  }
  testing_support::TestWorld tw;
};

TEST_F(PagesScreenshotTest, TheLobbyMenuShowsItsButtonsWhereTheLayoutPutsThem) {
  LobbyWorld lobby;
  window->Frame(lobby.tw.world());
  const engine::Color kClear = Backdrop();
  const engine::Color button{0.15f, 0.45f, 0.85f, 1.0f};
  for (const char* path : {"Pages/Lobby/StartButton", "Pages/Lobby/CustomLobbyButton", "Pages/Lobby/CommunityButton"}) {
    SCOPED_TRACE(path);
    const engine::Rect r = RectOf(lobby.tw.world(), path);
    // Inside the button, away from its caption.
    EXPECT_TRUE(Near(At(r.x + 12.0f, r.y + 12.0f), Expected(button)));
    EXPECT_TRUE(Near(At(r.XMax() - 12.0f, r.YMax() - 12.0f), Expected(button)));
    // Just outside it, the backdrop.
    EXPECT_TRUE(Near(At(r.x - 6.0f, r.y + 12.0f), Expected(kClear)));
  }
  // The title's letters are drawn in white somewhere across its line.
  const engine::Rect title = RectOf(lobby.tw.world(), "Pages/Lobby/Title");
  int bright = 0;
  for (float x = title.x; x < title.XMax(); x += 1.0f)
    if (At(x, title.Center().y)[0] > 200) ++bright;
  EXPECT_GT(bright, 20);
}

TEST_F(PagesScreenshotTest, PlayClickedInTheWindowCoversTheLobbyWithTheMatchmakingScreen) {
  LobbyWorld lobby;
  engine::World& world = lobby.tw.world();
  window->Frame(world);
  const engine::Color kClear = Backdrop();
  const engine::Rect play = RectOf(world, "Pages/Lobby/StartButton");
  window->Click(play.Center().x, play.Center().y);
  window->Frame(world);
  ASSERT_TRUE(world.FindFirst<Sources::Lobby::MatchmakingPage>(true)->IsVisible());
  // The dimmed backdrop over the whole screen (black at 0.6 over the clear colour).
  EXPECT_TRUE(Near(At(60.0f, 60.0f), Expected({kClear.r * 0.4f, kClear.g * 0.4f, kClear.b * 0.4f, 1.0f})));
  // The monster icon: its generated placeholder where the layout puts the icon.
  const engine::Rect icon = RectOf(world, "Pages/Matchmaking/MonsterIcon");
  const engine::Color placeholder = render::PlaceholderColor("UI/MonsterIcon");
  const auto* image = world.FindByPath("Pages/Matchmaking/MonsterIcon", true)->Get<engine::Image>();
  const float a = image->EffectiveColor().a;
  const engine::Color under{kClear.r * 0.4f, kClear.g * 0.4f, kClear.b * 0.4f, 1.0f};
  const engine::Color shown{placeholder.r * a + under.r * (1 - a), placeholder.g * a + under.g * (1 - a),
                            placeholder.b * a + under.b * (1 - a), 1.0f};
  EXPECT_TRUE(Near(At(icon.Center().x, icon.y + icon.height * 0.12f), Expected(shown)));
  EXPECT_TRUE(Near(At(icon.Center().x, icon.YMax() + 8.0f), Expected(under)));
}

}  // namespace
