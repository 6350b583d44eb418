// What a frame draws, read from the UI model without a window: the order, places and looks of the
// items, and which of them catch a press.
#include "render/pages/ui_items.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/prefs.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/flow/flow_game.h"
#include "game/session/level_controller.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_templates.h"
#include "game/ui/line_info.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/log_console_panel.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "game/ui/ui_builder.h"
#include "game/ui/waiting_page.h"
#include "render/pages/ui_draw.h"
#include "support/test_world.h"

namespace {

constexpr float kWidth = 1280.0f, kHeight = 720.0f;

// The pointers lead into `items`, which must outlive the result. Passing a fresh CollectUi list
// directly works only where the result is merely counted or tested for emptiness in the same
// expression.
std::vector<const render::UiItem*> OfKind(const std::vector<render::UiItem>& items, render::ItemKind kind) {
  std::vector<const render::UiItem*> out;
  for (const auto& item : items)
    if (item.kind == kind) out.push_back(&item);
  return out;
}

TEST(PlaceholderTest, InitialsComeFromTheLastPartOfTheSpriteName) {
  // Only what follows the last slash counts, split at capitals or underscores, and two initials at
  // most: HealPoolIncrease gives HP and player_icon gives PI.
  const std::pair<const char*, const char*> cases[] = {
      {"Skills/Icons/MultipleShoot", "MS"},    {"UI/MonsterIcon", "MI"}, {"Stun", "S"},
      {"Skills/Icons/HealPoolIncrease", "HP"}, {"ui/player_icon", "PI"}, {"", ""},
  };
  for (const auto& [sprite, initials] : cases) EXPECT_EQ(render::PlaceholderInitials(sprite), initials) << sprite;
  // The colour has to tell two sprites apart and stay the same for one sprite from frame to frame.
  EXPECT_NE(render::PlaceholderColor("Skills/Icons/Stun"), render::PlaceholderColor("Skills/Icons/Poison"));
  EXPECT_EQ(render::PlaceholderColor("Skills/Icons/Stun"), render::PlaceholderColor("Skills/Icons/Stun"));
}

TEST(UiItemsTest, TheSkillChoiceShowsThreeButtonsSideBySideEachWithItsIcon) {
  testing_support::TestWorld tw;
  Sources::RegisterSkillTemplates(tw.world());
  engine::SceneObject& canvas = tw->CreateObject("Canvas");
  canvas.AddComponent<engine::Canvas>();
  engine::SceneObject* root = tw->CreateFrom(Sources::kSkillChoosePanelTemplate, &canvas);
  ASSERT_TRUE(root);
  tw.Step();
  EXPECT_TRUE(OfKind(render::CollectUi(tw.world(), kWidth, kHeight), render::ItemKind::Sprite).empty())
      << "a closed panel draws nothing";

  auto* panel = root->Get<Sources::Skill::SkillChoosePanel>();
  const char* skills[] = {"Stun", "Flame", "Diagonal"};
  // Sprites and captions are filled in by hand, so the test needs no running match to offer
  // skills.
  for (int i = 0; i < 3; ++i) {
    panel->buttonImages[i]->sprite = std::string("Skills/Icons/") + skills[i];
    panel->buttonTexts[i]->text = skills[i];
  }
  root->SetActive(true);
  const auto items = render::CollectUi(tw.world(), kWidth, kHeight);
  const auto icons = OfKind(items, render::ItemKind::Sprite);
  ASSERT_EQ(icons.size(), 3u);
  const engine::Rect screen{0.0f, 0.0f, kWidth, kHeight};
  // Items come in draw order, which is also left to right here, so icon i belongs to skill i and
  // must start beyond the right edge of the one before.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(skills[i]);
    EXPECT_EQ(icons[i]->text, std::string("Skills/Icons/") + skills[i]);
    EXPECT_TRUE(screen.Contains(icons[i]->rect.Min()) && screen.Contains(icons[i]->rect.Max()));
    if (i > 0) {
      EXPECT_GT(icons[i]->rect.x, icons[i - 1]->rect.XMax()) << "icons overlap";
    }
    // A press on the icon is a press of its button.
    const render::UiItem* hit = render::HitTest(items, icons[i]->rect.Center());
    ASSERT_TRUE(hit);
    // The item that is hit need not be the button itself. The search goes up from its owner to the
    // nearest Button, which must be the one on the icon's parent.
    EXPECT_EQ(hit->source->Owner().GetInParent<engine::Button>(),
              panel->buttonImages[i]->Owner().Parent()->Get<engine::Button>());
  }
  const auto texts = OfKind(items, render::ItemKind::Text);
  ASSERT_EQ(texts.size(), 3u);
  // y grows upwards, so the caption's top edge must lie below the icon's bottom edge, with one
  // pixel allowed for rounding.
  for (int i = 0; i < 3; ++i) EXPECT_LT(texts[i]->rect.YMax(), icons[i]->rect.y + 1.0f) << "caption under its icon";
}

class LobbyItemsTest : public ::testing::Test {
 protected:
  // Builds the lobby with its overlays. The sorting orders decide who is on top: loading at 100,
  // messages at 90, and the lobby canvas at its default.
  LobbyItemsTest() {
    tw->Prefs().SetInt("CurrentLevel", 1);
    Game::UI::RegisterUiTemplates(tw.world());
    engine::SceneObject& canvas = tw->CreateObject("LobbyCanvas");
    canvas.AddComponent<engine::Canvas>();
    Game::UI::BuildPages(tw.world(), canvas);
    engine::SceneObject& loading = tw->CreateObject("LoadingCanvas");
    loading.AddComponent<engine::Canvas>().sortingOrder = 100;
    loading.AddComponent<Game::UI::LoadingCanvas>();
    engine::SceneObject& lines = tw->CreateObject("LineInfoCanvas");
    lines.AddComponent<engine::Canvas>().sortingOrder = 90;
    auto& manager = lines.AddComponent<Sources::Utility::LineInfo::LineInfoManager>();
    engine::SceneObject& spawn = tw->CreateObject("SpawnPosition", &lines);
    spawn.AddComponent<engine::UIRect>().anchoredPosition = {0.0f, 40.0f};
    manager.spawnPosition = &spawn;
    tw.Step();
  }
  engine::Vector2 PlayCentre() {
    return tw->FindByPath("Pages/Lobby/StartButton", true)->Get<engine::UIRect>()->ScreenRect(kWidth, kHeight).Center();
  }
  // Collects the items anew on every call, since showing or hiding a page changes them. Null means
  // either that nothing was hit or that what was hit has no button above it, as with an overlay's
  // backdrop.
  const engine::Button* ButtonAt(engine::Vector2 p) {
    const auto items = render::CollectUi(tw.world(), kWidth, kHeight);
    const render::UiItem* hit = render::HitTest(items, p);
    return hit ? hit->source->Owner().GetInParent<engine::Button>() : nullptr;
  }
  testing_support::TestWorld tw;
};

TEST_F(LobbyItemsTest, OverlaysDrawOnTopAndTakeThePressesWhileTheyBlock) {
  const engine::Button* play = tw->FindByPath("Pages/Lobby/StartButton", true)->Get<engine::Button>();
  // The starting point: without overlays the press reaches the play button, so a later null is the
  // overlay's doing.
  ASSERT_EQ(ButtonAt(PlayCentre()), play);

  // The loading screen covers everything while its canvas is enabled.
  Game::UI::LoadingCanvas::Instance()->Show();
  auto items = render::CollectUi(tw.world(), kWidth, kHeight);
  ASSERT_FALSE(items.empty());
  // Later items are drawn over earlier ones, so the last one is on top.
  EXPECT_EQ(items.back().kind, render::ItemKind::Loading);
  EXPECT_EQ(ButtonAt(PlayCentre()), nullptr);
  Game::UI::LoadingCanvas::Instance()->Hide();
  EXPECT_TRUE(OfKind(render::CollectUi(tw.world(), kWidth, kHeight), render::ItemKind::Loading).empty());

  // A pending waiting overlay blocks at once but is not seen; shown, it is seen.
  auto* waiting = Game::UI::WaitingPage::Instance();
  // The argument is the delay in seconds before the overlay becomes visible. Stepping 0.3 seconds
  // further down passes it, while presses are blocked from the start.
  waiting->Show(0.2f);
  EXPECT_EQ(ButtonAt(PlayCentre()), nullptr);
  items = render::CollectUi(tw.world(), kWidth, kHeight);
  const auto* backdrop = render::HitTest(items, PlayCentre());
  ASSERT_TRUE(backdrop);
  // Hit although fully transparent: blocking does not depend on being seen.
  EXPECT_EQ(backdrop->color.a, 0.0f);
  tw->StepFor(0.3, 1.0 / 60.0);
  items = render::CollectUi(tw.world(), kWidth, kHeight);
  EXPECT_GT(render::HitTest(items, PlayCentre())->color.a, 0.0f);
  waiting->Hide();
  EXPECT_EQ(ButtonAt(PlayCentre()), play);
}

TEST_F(LobbyItemsTest, HiddenPagesDrawTransparentAndPassPresses) {
  // The result page is built but hidden: nothing of it is seen or catches a press.
  const auto items = render::CollectUi(tw.world(), kWidth, kHeight);
  const engine::SceneObject* result = tw->FindByPath("Pages/Result", true);
  for (const auto& item : items) {
    // Not every item comes from a scene component, and one without a source cannot be placed under
    // a page.
    if (!item.source) continue;
    bool underResult = false;
    // Walks up the parents, since a drawn item can sit any number of levels below the page.
    for (const engine::SceneObject* o = &item.source->Owner(); o; o = o->Parent()) underResult |= o == result;
    if (!underResult) continue;
    EXPECT_EQ(item.color.a, 0.0f) << item.source->Owner().Path();
    EXPECT_FALSE(item.hittable) << item.source->Owner().Path();
  }
}

TEST_F(LobbyItemsTest, ALineInfoMessageShrinksIntoPlaceAndLetsPressesThrough) {
  Sources::Utility::LineInfo::LineInfoManager::Show("Join lobby failed!", 1.5f);
  tw.Step();
  // Returns a copy, as the collected list ends with the loop. A missing message is reported as a
  // failure and gives an empty item, so the test runs on without a crash.
  const auto message = [&]() -> render::UiItem {
    for (const auto& item : render::CollectUi(tw.world(), kWidth, kHeight))
      if (item.kind == render::ItemKind::Text && item.text == "Join lobby failed!") return item;
    ADD_FAILURE() << "no message drawn";
    return {};
  };
  // Taken after a single step, while the message is still close to its opening size.
  const engine::Rect opening = message().rect;
  tw->StepFor(0.3, 1.0 / 60.0);
  const render::UiItem settled = message();
  // Opened at three times its size, about its centre, then at its own size.
  EXPECT_NEAR(opening.width, settled.rect.width * 3.0f, settled.rect.width * 0.2f);
  EXPECT_NEAR(opening.Center().x, settled.rect.Center().x, 1.0f);
  EXPECT_NEAR(opening.Center().y, settled.rect.Center().y, 1.0f);
  EXPECT_GT(settled.color.a, 0.99f);
  // The notice covers the play button; a press still reaches it.
  ASSERT_TRUE(settled.rect.Contains(PlayCentre()));
  EXPECT_EQ(ButtonAt(PlayCentre()), tw->FindByPath("Pages/Lobby/StartButton", true)->Get<engine::Button>());
}

TEST_F(LobbyItemsTest, TheResultPageShowsTheMatchsOutcomeAndFillsItsBar) {
  tw->Construct("Levels", nullptr, [](engine::SceneObject& o) {
    o.AddComponent<Sources::LevelController>().Levels = {"Level1", "Level2"};
  });
  auto* page = Game::UI::PageManager::GetPage<Game::UI::ResultPage>("Result");
  ASSERT_TRUE(page);
  // A win with a reward of 7, so the plain claim shows 7 and the doubled one 14.
  page->Show(true, 7);
  tw->StepFor(1.0, 1.0 / 60.0);
  const auto items = render::CollectUi(tw.world(), kWidth, kHeight);
  std::vector<std::string> shown;
  for (const auto* t : OfKind(items, render::ItemKind::Text))
    if (t->color.a > 0.99f) shown.push_back(t->text);
  for (const char* text : {"Mission complete", "7", "14", "Claim", "Claim x2"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end()) << text;
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "Mission failed"), shown.end());
  // Filling, a second into its two, towards 200 of 100.
  const auto bars = OfKind(items, render::ItemKind::Slider);
  // Exactly one slider may be in the whole list, so the checks below cannot be reading another
  // page's.
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_GT(bars[0]->value, 0.1f);
  EXPECT_FALSE(bars[0]->interactable);
  EXPECT_GT(bars[0]->color.a, 0.99f);
}

TEST_F(LobbyItemsTest, TheLogConsoleDrawsOnlyWhileRevealed) {
  auto* console = tw->FindFirst<Game::UI::LogConsolePanel>(true);
  EXPECT_TRUE(OfKind(render::CollectUi(tw.world(), kWidth, kHeight), render::ItemKind::Console).empty());
  console->Reveal();
  // While revealed, the console is a single item of its own kind, however much it has logged.
  EXPECT_EQ(OfKind(render::CollectUi(tw.world(), kWidth, kHeight), render::ItemKind::Console).size(), 1u);
  console->Conceal();
  EXPECT_TRUE(OfKind(render::CollectUi(tw.world(), kWidth, kHeight), render::ItemKind::Console).empty());
}

TEST(MenuScalingTest, TheGamesMenusScaleWithTheWindow) {
  flow_testing::FlowGame game(false);
  engine::World& world = game.AddLoaded("p", 1).world();
  // The size is passed straight to the collector, which lays the canvas out for it, so one world
  // serves all the window sizes.
  const auto playAt = [&](float width, float height) {
    for (const auto& item : render::CollectUi(world, width, height))
      if (item.kind == render::ItemKind::Rect && item.source && item.source->Owner().Name() == "StartButton")
        return item.rect;
    ADD_FAILURE() << "no play button drawn";
    return engine::Rect{};
  };
  struct Case {
    float width, height, scale;
  };
  // The scale is measured against 1280 by 720. In the last row it is the geometric mean of the two
  // ratios, the square root of 1 * 2, so the button comes out about 452.5 by 113.1.
  const Case cases[] = {
      {1280.0f, 720.0f, 1.0f},
      {2560.0f, 1440.0f, 2.0f},
      // Another shape: between the width's scale (1) and the height's (2).
      {1280.0f, 1440.0f, 1.41421f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.width) + "x" + testing::PrintToString(c.height));
    const engine::Rect r = playAt(c.width, c.height);
    EXPECT_NEAR(r.width, 320.0f * c.scale, 0.5f);
    EXPECT_NEAR(r.height, 80.0f * c.scale, 0.5f);
    EXPECT_NEAR(r.Center().x, c.width * 0.5f, 0.5f);
    // The offset from the centre scales as well: at 2560 by 1440 the button's centre is at 720 +
    // 40 * 2 = 800.
    EXPECT_NEAR(r.Center().y, c.height * 0.5f + 40.0f * c.scale, 0.5f);
  }
}

}  // namespace
