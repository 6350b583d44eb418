// Window events into the UI model and the joystick, without a window: SDL's event queue carries
// synthesised events (SDL_PushEvent) to render::HandleUiEvent.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/joystick.h"
#include "engine/prefs.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/ui/lobby_page.h"
#include "game/ui/log_console_panel.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/ui_builder.h"
#include "render/input.h"
#include "render/pages/ui_items.h"
#include "render/ui.h"
#include "support/test_world.h"

namespace {

// One size serves the layout, the flip to window coordinates and the collected items, so a UI
// position means the same place in all three.
constexpr float kWidth = 1280.0f, kHeight = 720.0f;

// Events through SDL's queue; UI positions (origin bottom left) written as window positions.
class Events {
 public:
  explicit Events(engine::World& world) : _world(world) {}

  // SDL counts y from the top, so a UI y of 440 goes out as 720 - 440 = 280, and the casts drop
  // fractions of a pixel. Motion and button events use different members of the SDL_Event union,
  // hence the two branches. `which` names the mouse; a test passes SDL_TOUCH_MOUSEID to imitate
  // the copy SDL makes of a touch.
  void Mouse(Uint32 type, engine::Vector2 ui, Uint32 which = 0) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.which = which;
      e.motion.x = static_cast<Sint32>(ui.x);
      e.motion.y = static_cast<Sint32>(kHeight - ui.y);
    } else {
      e.button.which = which;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = static_cast<Sint32>(ui.x);
      e.button.y = static_cast<Sint32>(kHeight - ui.y);
    }
    Push(e);
  }
  void Down(engine::Vector2 ui) { Mouse(SDL_MOUSEBUTTONDOWN, ui); }
  void Move(engine::Vector2 ui) { Mouse(SDL_MOUSEMOTION, ui); }
  void Up(engine::Vector2 ui) { Mouse(SDL_MOUSEBUTTONUP, ui); }
  void Click(engine::Vector2 ui) {
    Down(ui);
    Up(ui);
  }
  // SDL gives touches as fractions of the window, from the top left: UI (100, 100) becomes about
  // (0.078, 0.861).
  void Finger(Uint32 type, SDL_FingerID finger, engine::Vector2 ui) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = finger;
    e.tfinger.x = ui.x / kWidth;
    e.tfinger.y = (kHeight - ui.y) / kHeight;
    Push(e);
  }
  void Key(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    Push(e);
  }
  void Tap(SDL_Scancode code) {
    Key(code, true);
    Key(code, false);
  }
  void Type(const std::string& text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event starts zeroed and the last byte is never written, so the text stays terminated;
    // what does not fit is cut off.
    std::strncpy(e.text.text, text.c_str(), sizeof(e.text.text) - 1);
    Push(e);
  }

 private:
  // Pushes one event and drains the queue straight away, so a test can check the result on its
  // next line. SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a
  // negative number on an error, which is why the check is for exactly 1.
  void Push(SDL_Event& e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    SDL_Event got;
    while (SDL_PollEvent(&got)) render::HandleUiEvent(got, _world);
  }
  engine::World& _world;
};

class SdlEventsTest : public ::testing::Test {
 protected:
  // Only the event subsystem is started, so no display is needed. It is up once for the whole
  // suite, and each test gets its own world.
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
};

// The anchors keep their defaults, under which the position is the offset of the rectangle's
// centre from its parent's centre.
engine::UIRect& Place(engine::SceneObject& o, engine::Vector2 position, engine::Vector2 size) {
  auto& rect = o.AddComponent<engine::UIRect>();
  rect.anchoredPosition = position;
  rect.sizeDelta = size;
  return rect;
}

// A panel with a button, a name field and a slider in the middle of the screen, and a joystick.
class InputTest : public SdlEventsTest {
 protected:
  // `events` keeps a reference to the world of `tw`, so `tw` has to stay declared before it.
  InputTest() : events(tw.world()) {
    // There is no window to ask, so the input code is told the size it should hit-test against.
    render::UiInput::SetScreenSize(tw.world(), {kWidth, kHeight});
    engine::SceneObject& canvas = tw->CreateObject("Canvas");
    canvas.AddComponent<engine::Canvas>();
    engine::SceneObject& panel = tw->CreateObject("Panel", &canvas);
    Place(panel, {0.0f, 0.0f}, {400.0f, 300.0f});
    // Kept so that a test can switch the whole panel's alpha, interactability and blocking.
    group = &panel.AddComponent<engine::CanvasGroup>();

    engine::SceneObject& b = tw->CreateObject("Button", &panel);
    Place(b, {0.0f, 80.0f}, {200.0f, 60.0f});
    b.AddComponent<engine::Image>();
    button = &b.AddComponent<engine::Button>();
    button->onClick.Add([this] { ++clicks; });

    engine::SceneObject& f = tw->CreateObject("Field", &panel);
    Place(f, {0.0f, 0.0f}, {300.0f, 50.0f});
    field = &f.AddComponent<engine::InputField>();
    field->contentType = engine::ContentType::Name;
    field->characterLimit = 15;
    // Records every finished edit, so tests can check both the texts and how often an edit ended.
    field->onEndEdit.Add([this](const std::string& text) { ended.push_back(text); });

    engine::SceneObject& s = tw->CreateObject("Slider", &panel);
    Place(s, {0.0f, -80.0f}, {300.0f, 30.0f});
    slider = &s.AddComponent<engine::Slider>();

    stick = &tw->CreateObject("Joystick", &canvas).AddComponent<engine::OnScreenJoystick>();
    tw.Step();
  }

  // The panel is centred on (640, 360) and covers x 440 to 840 and y 210 to 510. The button lies
  // 80 above the centre, at y = 440, and the field on the centre itself. kFree is outside the
  // panel, where a press belongs to the joystick. Moving anything in the constructor means moving
  // these too.
  static constexpr engine::Vector2 kButton{640.0f, 440.0f};
  static constexpr engine::Vector2 kField{640.0f, 360.0f};
  static constexpr engine::Vector2 kFree{100.0f, 100.0f};

  testing_support::TestWorld tw;
  Events events;
  engine::CanvasGroup* group = nullptr;
  engine::Button* button = nullptr;
  engine::InputField* field = nullptr;
  engine::Slider* slider = nullptr;
  engine::OnScreenJoystick* stick = nullptr;
  int clicks = 0;
  std::vector<std::string> ended;
};

void ExpectNear(engine::Vector2 actual, engine::Vector2 expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4f);
  EXPECT_NEAR(actual.y, expected.y, 1e-4f);
}

TEST_F(InputTest, HeldKeysSteerTheJoystick) {
  // One over the square root of two: W and D together give (1, 1), scaled back to length 1 so that
  // diagonals are no faster.
  const float d = 0.70710678f;
  struct Case {
    std::vector<SDL_Scancode> keys;
    engine::Vector2 direction;
  };
  // The rows cover letters, arrows, diagonals and opposites, which cancel out.
  const Case cases[] = {
      {{SDL_SCANCODE_W}, {0.0f, 1.0f}},
      {{SDL_SCANCODE_S}, {0.0f, -1.0f}},
      {{SDL_SCANCODE_A}, {-1.0f, 0.0f}},
      {{SDL_SCANCODE_RIGHT}, {1.0f, 0.0f}},
      {{SDL_SCANCODE_W, SDL_SCANCODE_D}, {d, d}},
      {{SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT}, {-d, -d}},
      {{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN}, {0.0f, 0.0f}},
      // A key and its arrow twin: one direction, not twice as much.
      {{SDL_SCANCODE_A, SDL_SCANCODE_LEFT}, {-1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.direction.x) + "," + testing::PrintToString(c.direction.y));
    for (SDL_Scancode key : c.keys) events.Key(key, true);
    ExpectNear(stick->Direction(), c.direction);
    // Letting go of every key brings the stick back to the centre, which is checked and also gives
    // the next row a clean start.
    for (SDL_Scancode key : c.keys) events.Key(key, false);
    ExpectNear(stick->Direction(), {0.0f, 0.0f});
  }
}

TEST_F(InputTest, ReleasingOneOfTwoKeysForTheSameWayKeepsSteering) {
  events.Key(SDL_SCANCODE_W, true);
  events.Key(SDL_SCANCODE_UP, true);
  // UP is still down, so the direction must come from the keys held and not from the last release.
  events.Key(SDL_SCANCODE_W, false);
  ExpectNear(stick->Direction(), {0.0f, 1.0f});
}

TEST_F(InputTest, AJoystickMadeWhileAKeyIsHeldFollowsOnTheNextFrame) {
  events.Key(SDL_SCANCODE_D, true);
  auto& later = tw->CreateObject("Later").AddComponent<engine::OnScreenJoystick>();
  tw.Step();
  // The key went down before this joystick existed and no further event arrives, so only ApplyKeys
  // can hand it the held direction.
  render::UiInput::ApplyKeys(tw.world());
  ExpectNear(later.Direction(), {1.0f, 0.0f});
}

TEST_F(InputTest, DragOnFreeScreenSteersAndReleaseCentres) {
  events.Down(kFree);
  EXPECT_TRUE(stick->Pressed());
  events.Move({kFree.x + 50.0f, kFree.y});
  // 50 pixels give half deflection, so full deflection is at 100. The 300 pixel drag below goes
  // past that and is held to length 1.
  ExpectNear(stick->Direction(), {0.5f, 0.0f});
  events.Move({kFree.x, kFree.y - 300.0f});
  ExpectNear(stick->Direction(), {0.0f, -1.0f});
  events.Up({kFree.x, kFree.y - 300.0f});
  EXPECT_FALSE(stick->Pressed());
  ExpectNear(stick->Direction(), {0.0f, 0.0f});
}

TEST_F(InputTest, TheJoystickIsDrawnWhereItIsHeldWithItsHandleAtTheDrag) {
  // Copies the items out, because the collected list is gone once the loop ends.
  const auto joysticks = [&] {
    std::vector<render::UiItem> out;
    for (const auto& item : render::CollectUi(tw.world(), kWidth, kHeight))
      if (item.kind == render::ItemKind::Joystick) out.push_back(item);
    return out;
  };
  EXPECT_TRUE(joysticks().empty());
  events.Down(kFree);
  events.Move({kFree.x + 30.0f, kFree.y + 40.0f});
  const auto held = joysticks();
  ASSERT_EQ(held.size(), 1u);
  // The joystick has no fixed place: its centre is where the press began. The drag of (30, 40) is
  // 50 long, inside the range, so the handle sits exactly under the pointer.
  ExpectNear(held[0].rect.Center(), kFree);
  EXPECT_FLOAT_EQ(held[0].rect.width, 2.0f * stick->handleRange);
  ExpectNear(held[0].handle, {kFree.x + 30.0f, kFree.y + 40.0f});
  events.Up({kFree.x + 30.0f, kFree.y + 40.0f});
  EXPECT_TRUE(joysticks().empty());
}

TEST_F(InputTest, AClickOnAButtonRaisesItOnceAndNeverMovesTheJoystick) {
  const auto buttonColour = [&] {
    // The pressed object is passed in because the collector tints a button only when told that it
    // is held.
    for (const auto& item : render::CollectUi(tw.world(), kWidth, kHeight, render::UiInput::Pressed(tw.world())))
      if (item.kind == render::ItemKind::Rect && item.source && item.source->Owner().Name() == "Button")
        return item.color;
    // If the button were never found, both colours would be equal and the darker-when-held check
    // would fail.
    return engine::Color::Clear();
  };
  const engine::Color idle = buttonColour();
  events.Down(kButton);
  // Held down, the button shows it.
  EXPECT_LT(buttonColour().r, idle.r);
  // The button reaches from x = 540 to 740, so 700 is still on it and the release counts as a
  // click.
  events.Move({kButton.x + 60.0f, kButton.y});
  EXPECT_FALSE(stick->Pressed());
  ExpectNear(stick->Direction(), {0.0f, 0.0f});
  events.Up({kButton.x + 60.0f, kButton.y});
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(stick->Pressed());
  EXPECT_EQ(buttonColour(), idle);
}

TEST_F(InputTest, APressThatLeavesTheButtonIsNoClickAndDoesNotSteer) {
  events.Down(kButton);
  // The press belongs to the button until it is released. Crossing free screen therefore does not
  // pass it to the joystick, and a release outside the button raises nothing.
  events.Move(kFree);
  ExpectNear(stick->Direction(), {0.0f, 0.0f});
  events.Up(kFree);
  EXPECT_EQ(clicks, 0);
}

TEST_F(InputTest, PanelGroupSwitchesDecideWhereAPressGoes) {
  struct Case {
    const char* name;
    float alpha;
    bool interactable, blocks;
    int clicks;
    bool steers;
  };
  // Blocking alone decides whether the panel keeps the press from the joystick; alpha plays no
  // part. Being interactable decides only whether the button then clicks, so the third row neither
  // clicks nor steers.
  const Case cases[] = {
      {"usable", 1.0f, true, true, 1, false},
      // Invisible but blocking (a pending overlay): still the interface's.
      {"transparent", 0.0f, true, true, 1, false},
      {"not interactable", 1.0f, false, true, 0, false},
      {"passes input", 1.0f, true, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The world is shared by all rows, so each one sets all three switches and resets the count.
    group->alpha = c.alpha;
    group->interactable = c.interactable;
    group->blocksRaycasts = c.blocks;
    clicks = 0;
    events.Down(kButton);
    EXPECT_EQ(stick->Pressed(), c.steers);
    events.Up(kButton);
    EXPECT_EQ(clicks, c.clicks);
  }
}

TEST_F(InputTest, TypedTextGoesIntoTheFocusedFieldByItsRules) {
  // Nothing has the focus yet, so the text is dropped.
  events.Type("ignored");
  EXPECT_EQ(field->Text(), "");
  events.Click(kField);
  EXPECT_EQ(render::UiInput::Focused(tw.world()), field);
  // The Name type raises the first letter. The 11 characters stay under the limit of 15, so
  // nothing is cut here.
  events.Type("john o'neil");
  EXPECT_EQ(field->Text(), "John O'neil");
  events.Tap(SDL_SCANCODE_BACKSPACE);
  EXPECT_EQ(field->Text(), "John O'nei");
  // Letters typed are not steering.
  events.Key(SDL_SCANCODE_W, true);
  ExpectNear(stick->Direction(), {0.0f, 0.0f});
  // Return hands the text to onEndEdit and gives up the focus. W was never released, so it is
  // still held for the last check.
  events.Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(ended, std::vector<std::string>{"John O'nei"});
  EXPECT_EQ(render::UiInput::Focused(tw.world()), nullptr);
  // Editing over, the held key steers.
  tw.Step();
  render::UiInput::ApplyKeys(tw.world());
  ExpectNear(stick->Direction(), {0.0f, 1.0f});
}

TEST_F(InputTest, BackspaceRemovesAWholeCharacter) {
  field->contentType = engine::ContentType::Standard;
  events.Click(kField);
  // In UTF-8 the last letter takes two bytes. Removing a single byte would leave half a character
  // behind, so the expected text is "Zo".
  events.Type("Zoë");
  events.Tap(SDL_SCANCODE_BACKSPACE);
  EXPECT_EQ(field->Text(), "Zo");
}

TEST_F(InputTest, APressElsewhereOrEscapeEndsTheEdit) {
  events.Click(kField);
  events.Type("ann");
  events.Click(kFree);
  EXPECT_EQ(render::UiInput::Focused(tw.world()), nullptr);
  events.Click(kField);
  events.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(render::UiInput::Focused(tw.world()), nullptr);
  // Both ways out report the text. Escape does not undo it, and the second edit starts from the
  // "Ann" that the first one left in the field, so the same name is recorded twice.
  EXPECT_EQ(ended, (std::vector<std::string>{"Ann", "Ann"}));
}

TEST_F(InputTest, TouchSteersAndTheMouseCopyOfATouchIsLeftOut) {
  // Each finger has its own press, told apart by its id: 7 keeps the stick while 8 clicks the
  // button.
  events.Finger(SDL_FINGERDOWN, 7, kFree);
  EXPECT_TRUE(stick->Pressed());
  events.Finger(SDL_FINGERMOTION, 7, {kFree.x, kFree.y + 100.0f});
  ExpectNear(stick->Direction(), {0.0f, 1.0f});
  // A second finger taps the button while the first steers.
  events.Finger(SDL_FINGERDOWN, 8, kButton);
  events.Finger(SDL_FINGERUP, 8, kButton);
  EXPECT_EQ(clicks, 1);
  ExpectNear(stick->Direction(), {0.0f, 1.0f});
  // SDL can also send a touch as mouse events with this id. Handling them as well would count the
  // tap twice, so the click count has to stay at 1.
  events.Mouse(SDL_MOUSEBUTTONDOWN, kButton, SDL_TOUCH_MOUSEID);
  events.Mouse(SDL_MOUSEBUTTONUP, kButton, SDL_TOUCH_MOUSEID);
  EXPECT_EQ(clicks, 1);
  events.Finger(SDL_FINGERUP, 7, {kFree.x, kFree.y + 100.0f});
  EXPECT_FALSE(stick->Pressed());
}

TEST_F(InputTest, ASliderFollowsThePointerWithinItsBounds) {
  slider->minValue = 10.0f;
  slider->maxValue = 20.0f;
  // The slider is 300 wide around x = 640, so it starts at 490. A press 75 further on is a quarter
  // of the way: 10 + 0.25 * 10 = 12.5. Dragging to 900, past the right end at 790, stops at the
  // maximum.
  events.Down({490.0f + 75.0f, 280.0f});
  EXPECT_FLOAT_EQ(slider->Value(), 12.5f);
  events.Move({900.0f, 280.0f});
  EXPECT_FLOAT_EQ(slider->Value(), 20.0f);
  events.Up({900.0f, 280.0f});
  // A disabled slider keeps its value but still takes the press, so the joystick underneath stays
  // untouched.
  slider->interactable = false;
  events.Down({490.0f, 280.0f});
  EXPECT_FLOAT_EQ(slider->Value(), 20.0f);
  EXPECT_FALSE(stick->Pressed());
}

// The lobby's own pages, as the game builds them.
class LobbyInputTest : public SdlEventsTest {
 protected:
  LobbyInputTest() : events(tw.world()) {
    render::UiInput::SetScreenSize(tw.world(), {kWidth, kHeight});
    tw->Prefs().SetInt("CurrentLevel", 1);
    Game::UI::RegisterUiTemplates(tw.world());
    engine::SceneObject& canvas = tw->CreateObject("LobbyCanvas");
    canvas.AddComponent<engine::Canvas>();
    Game::UI::BuildPages(tw.world(), canvas);
    tw.Step();
  }
  // The centre of a laid-out object, as the window shows it.
  engine::Vector2 CentreOf(std::string_view path) {
    return tw->FindByPath(path, true)->Get<engine::UIRect>()->ScreenRect(kWidth, kHeight).Center();
  }

  testing_support::TestWorld tw;
  Events events;
};

TEST_F(LobbyInputTest, PlayCoversTheLobbyWithTheMatchmakingPage) {
  auto* matchmaking = tw->FindFirst<Sources::Lobby::MatchmakingPage>(true);
  ASSERT_FALSE(matchmaking->IsVisible());
  events.Click(CentreOf("Pages/Lobby/StartButton"));
  EXPECT_TRUE(matchmaking->IsVisible());
  // The page on top takes the presses: the lobby's buttons below it are out of reach.
  auto* lobby = tw->FindFirst<Sources::Lobby::LobbyPage>(true);
  events.Click(CentreOf("Pages/Lobby/SettingsButton"));
  // The count is the proof: the click landed on the settings button's place but went to the page
  // above it.
  EXPECT_EQ(lobby->SettingsButtonClickCount(), 0);
}

TEST_F(LobbyInputTest, EscapeOnTheLobbyPressesSettingsAndThenClosesTheConsoleItRevealed) {
  auto* lobby = tw->FindFirst<Sources::Lobby::LobbyPage>(true);
  auto* console = tw->FindFirst<Game::UI::LogConsolePanel>(true);
  // Each Escape on the lobby counts as a press of Settings, and the tenth reveals the console. The
  // eleventh goes to the console and closes it, so the count stays at 10 until the click at the
  // end makes it 11.
  for (int i = 0; i < 9; ++i) events.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(lobby->SettingsButtonClickCount(), 9);
  EXPECT_FALSE(console->IsRevealed());
  events.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_TRUE(console->IsRevealed());
  events.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(console->IsRevealed());
  EXPECT_EQ(lobby->SettingsButtonClickCount(), 10);
  // The lobby answers presses again.
  events.Click(CentreOf("Pages/Lobby/SettingsButton"));
  EXPECT_EQ(lobby->SettingsButtonClickCount(), 11);
}

}  // namespace
