/*
 * Checks the UI components: the values that sliders, input fields and toggles accept and announce,
 * when clicks get through, how nested groups combine, and where canvases and rectangles end up.
 * Most tests set public fields on a component, call a method and read the result back at once, so
 * derived values must follow field changes without a frame passing. The camera canvas is the
 * exception: its transform is moved into place by a Step. Warnings are read from the test world's
 * log.
 */
#include "engine/ui.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/test_world.h"

using engine::Button;
using engine::Camera;
using engine::Canvas;
using engine::CanvasGroup;
using engine::CanvasScaleMode;
using engine::ContentType;
using engine::Image;
using engine::InputField;
using engine::LogLevel;
using engine::Rect;
using engine::RenderMode;
using engine::SceneObject;
using engine::Slider;
using engine::Toggle;
using engine::UIRect;
using engine::Vector2;
using engine::Vector3;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void ExpectNear(const Vector3& got, const Vector3& want, float eps = 1e-3f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

void ExpectRect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x, want.x, 1e-3f);
  EXPECT_NEAR(got.y, want.y, 1e-3f);
  EXPECT_NEAR(got.width, want.width, 1e-3f);
  EXPECT_NEAR(got.height, want.height, 1e-3f);
}

class UiTest : public ::testing::Test {
 protected:
  SceneObject& Make(const char* name, SceneObject* parent = nullptr) { return tw->CreateObject(name, parent); }
  testing_support::TestWorld tw;
};

// ---------------------------------------------------------------------------------------------
// Slider

TEST_F(UiTest, SliderClampsAndNotifiesOnlyOnChange) {
  Slider& s = Make("Slider").AddComponent<Slider>();
  s.minValue = 0;
  s.maxValue = 10;
  std::vector<float> heard;
  s.onValueChanged.Add([&](float v) { heard.push_back(v); });

  struct Step {
    float set;
    float value;
  };
  const std::vector<Step> steps = {
      {4, 4},   {4, 4},    // same value: no notice
      {25, 10}, {11, 10},  // clamped to the top, and again the same
      {-3, 0},  {2.5f, 2.5f},
  };
  for (const Step& step : steps) {
    s.SetValue(step.set);
    EXPECT_FLOAT_EQ(s.Value(), step.value);
  }
  // Six calls give four notices, because the comparison is made after clamping: 11 becomes 10,
  // which is already the value.
  EXPECT_EQ(heard, (std::vector<float>{4, 10, 0, 2.5f}));

  s.SetValueWithoutNotify(7);
  EXPECT_FLOAT_EQ(s.Value(), 7);
  EXPECT_FLOAT_EQ(s.NormalizedValue(), 0.7f);
  // A quarter of the range from 0 to 10 is 2.5. That differs from the silently set 7, so it is
  // announced as the fifth notice.
  s.SetNormalizedValue(0.25f);
  EXPECT_FLOAT_EQ(s.Value(), 2.5f);
  EXPECT_EQ(heard.size(), 5u);
  EXPECT_FLOAT_EQ(heard.back(), 2.5f);
}

TEST_F(UiTest, SliderWholeNumbersBoundsAndNaN) {
  Slider& s = Make("Slider").AddComponent<Slider>();
  int notices = 0;
  s.onValueChanged.Add([&](float) { ++notices; });
  s.minValue = 0;
  s.maxValue = 5;
  s.wholeNumbers = true;
  s.SetValue(2.4f);
  EXPECT_FLOAT_EQ(s.Value(), 2);
  s.SetValue(1.6f);
  EXPECT_FLOAT_EQ(s.Value(), 2);
  // Both inputs round to 2, and rounding comes before the comparison, so the second call is no
  // change.
  EXPECT_EQ(notices, 1);

  // Narrowed bounds re-clamp what is read.
  s.wholeNumbers = false;
  s.SetValue(4.5f);
  s.maxValue = 3;
  // The bound was narrowed after the value was set, and no setter ran since, so the clamp has to
  // happen on reading.
  EXPECT_FLOAT_EQ(s.Value(), 3);
  // Reversed bounds still hold the value between them.
  s.minValue = 10;
  // The bounds are now min 10 and max 3, so the allowed range is 3 to 10 and 12 is held at 10.
  s.SetValue(12);
  EXPECT_FLOAT_EQ(s.Value(), 10);
  EXPECT_FLOAT_EQ(s.NormalizedValue(), 0);  // at minValue

  const int before = notices;
  // NaN compares false with everything, so an ordinary clamp could let it through. It is refused:
  // the value stays, listeners hear nothing and a warning is logged.
  s.SetValue(kNaN);
  EXPECT_FLOAT_EQ(s.Value(), 10);
  EXPECT_EQ(notices, before);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Warning, "Slider Slider: value NaN refused"));

  s.minValue = s.maxValue = 1;
  // Equal bounds leave a range of zero width; the result is 0 rather than a division by zero.
  EXPECT_FLOAT_EQ(s.NormalizedValue(), 0);
}

// ---------------------------------------------------------------------------------------------
// InputField

TEST_F(UiTest, InputFieldAppliesContentTypeAndLimit) {
  struct Case {
    ContentType type;
    // In characters; 0 means no limit.
    int limit;
    std::string in, out;
  };
  // A few rules show only in the details. For integers, a minus sign is kept only at the front,
  // and it counts towards the limit, so "-123" limited to 3 becomes "-12". For names, leading and
  // doubled spaces go, each word gets one capital with the rest in lower case, and an apostrophe
  // survives inside a word but not at the start. The space in "Anamaria " stays because only the
  // digit after it was dropped.
  const std::vector<Case> cases = {
      {ContentType::Standard, 0, "Hello, world!", "Hello, world!"},
      {ContentType::Standard, 0, "two\nlines\t", "twolines"},
      {ContentType::Standard, 5, "Miner2024", "Miner"},
      // The limit counts characters, not bytes, and never splits one.
      {ContentType::Standard, 3, "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4", "\xC3\x84\xC3\x96\xC3\x9C"},
      {ContentType::Standard, 2, "\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80x"},
      {ContentType::IntegerNumber, 0, "-12a3-4", "-1234"},
      {ContentType::IntegerNumber, 0, "7-", "7"},
      {ContentType::IntegerNumber, 3, "-123", "-12"},
      {ContentType::Alphanumeric, 0, "ab_C 9!\xC3\xA9", "abC9"},
      {ContentType::Alphanumeric, 4, "x1y2z3", "x1y2"},
      {ContentType::Name, 0, "  jOHN  o'neil", "John O'neil"},
      {ContentType::Name, 0, "ana-maria 2", "Anamaria "},  // '-' dropped, so "m" starts no word
      {ContentType::Name, 0, "'x", "X"},
      {ContentType::Name, 0, "\xC3\xA9lise", "\xC3\xA9lise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    InputField& f = Make("Field").AddComponent<InputField>();
    // Type and limit are set before the text, because SetText applies them.
    f.contentType = c.type;
    f.characterLimit = c.limit;
    f.SetText(c.in);
    EXPECT_EQ(f.Text(), c.out);
    if (c.limit > 0) {
      EXPECT_LE(f.CharacterCount(), static_cast<size_t>(c.limit));
    }
  }
  InputField& f = Make("Field").AddComponent<InputField>();
  // The literal is split because a hex escape takes in every hex digit that follows, and the
  // letter "a" is one. The seven bytes make three characters.
  f.SetText(
      "\xC3\xA9"
      "a\xF0\x9F\x98\x80");
  EXPECT_EQ(f.CharacterCount(), 3u);
}

TEST_F(UiTest, InputFieldNotifiesOnChangeAndEndEdit) {
  InputField& f = Make("Name").AddComponent<InputField>();
  f.characterLimit = 15;
  std::vector<std::string> changed, ended;
  f.onValueChanged.Add([&](const std::string& t) { changed.push_back(t); });
  f.onEndEdit.Add([&](const std::string& t) { ended.push_back(t); });

  f.SetText("Digger");
  f.SetText("Digger");                      // unchanged
  f.SetText("DiggerTheGreatest!!");         // limited to 15
  f.SetText("DiggerTheGreatest and more");  // same 15 characters: unchanged
  f.SetTextWithoutNotify("Quiet");
  // EndEdit reports the current text even though it was set silently.
  f.EndEdit();
  // Four SetText calls give two notices: the change check sees the text after the limit is
  // applied, so two long inputs with the same first 15 characters count as equal.
  EXPECT_EQ(changed, (std::vector<std::string>{"Digger", "DiggerTheGreate"}));
  EXPECT_EQ(ended, (std::vector<std::string>{"Quiet"}));
}

TEST_F(UiTest, InputFieldDropsInvalidUtf8WithAWarning) {
  InputField& f = Make("Field").AddComponent<InputField>();
  // A lone continuation byte, a truncated sequence, an overlong '/', an encoded surrogate.
  f.SetText(
      "a\x80"
      "b\xC3"
      "c\xC0\xAF"
      "d\xED\xA0\x80"
      "e");
  // Each bad sequence disappears without taking the valid letter after it.
  EXPECT_EQ(f.Text(), "abcde");
  EXPECT_TRUE(tw.log().Contains(LogLevel::Warning, "InputField Field: invalid UTF-8 bytes dropped"));
}

// ---------------------------------------------------------------------------------------------
// Buttons, toggles and panel groups

TEST_F(UiTest, ButtonClicksOnlyWhenInteractableActiveAndNotBlockedByAGroup) {
  // The group sits two levels above the button, so these cases also show that its effect reaches
  // down through plain objects.
  SceneObject& panel = Make("Panel");
  CanvasGroup& group = panel.AddComponent<CanvasGroup>();
  SceneObject& row = Make("Row", &panel);
  SceneObject& buttonObj = Make("Button", &row);
  Button& button = buttonObj.AddComponent<Button>();
  int clicks = 0;
  button.onClick.Add([&] { ++clicks; });

  struct Case {
    const char* name;
    // Each unblock undoes its block, so every case starts from a clickable button and tests one
    // cause alone.
    std::function<void()> block, unblock;
  };
  const std::vector<Case> cases = {
      {"not interactable", [&] { button.interactable = false; }, [&] { button.interactable = true; }},
      {"object inactive", [&] { buttonObj.SetActive(false); }, [&] { buttonObj.SetActive(true); }},
      {"parent inactive", [&] { panel.SetActive(false); }, [&] { panel.SetActive(true); }},
      {"component disabled", [&] { button.SetEnabled(false); }, [&] { button.SetEnabled(true); }},
      {"group not interactable", [&] { group.interactable = false; }, [&] { group.interactable = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    EXPECT_FALSE(button.Click());
    c.unblock();
    EXPECT_TRUE(button.Click());
  }
  // One click per case, all from the unblocked half: a refused Click must not raise onClick
  // either.
  EXPECT_EQ(clicks, static_cast<int>(cases.size()));

  // A disabled group does not count; an inner group that ignores its parents shields the button.
  group.interactable = false;
  group.SetEnabled(false);
  EXPECT_TRUE(button.Click());
  group.SetEnabled(true);
  CanvasGroup& inner = row.AddComponent<CanvasGroup>();
  // Adding an inner group is not enough; until it ignores its parents, the panel's group still
  // blocks.
  EXPECT_FALSE(button.Click());
  inner.ignoreParentGroups = true;
  EXPECT_TRUE(button.Click());
}

TEST_F(UiTest, ToggleNotifiesOnChangeAndClickFlipsWhenInteractable) {
  SceneObject& obj = Make("Toggle");
  Toggle& t = obj.AddComponent<Toggle>();
  std::vector<bool> heard;
  t.onValueChanged.Add([&](bool on) { heard.push_back(on); });
  t.SetIsOn(true);
  t.SetIsOn(true);
  EXPECT_TRUE(t.Click());
  EXPECT_FALSE(t.IsOn());
  // A group on the toggle's own object counts, not only groups on its parents.
  obj.AddComponent<CanvasGroup>().interactable = false;
  EXPECT_FALSE(t.Click());
  t.SetIsOnWithoutNotify(true);
  EXPECT_TRUE(t.IsOn());
  // Only the first SetIsOn and the accepted click are heard. The repeated value, the refused click
  // and the silent change add nothing.
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(UiTest, EffectiveAlphaMultipliesNestedGroups) {
  SceneObject& outer = Make("Outer");
  SceneObject& middle = Make("Middle", &outer);
  SceneObject& plain = Make("Plain", &middle);  // no group of its own
  SceneObject& inner = Make("Inner", &plain);
  CanvasGroup& g1 = outer.AddComponent<CanvasGroup>();
  CanvasGroup& g2 = middle.AddComponent<CanvasGroup>();
  CanvasGroup& g3 = inner.AddComponent<CanvasGroup>();
  Image& image = inner.AddComponent<Image>();
  image.color = {1, 0, 0, 0.5f};
  g1.alpha = 0.5f;
  g2.alpha = 0.5f;
  g3.alpha = 0.8f;

  // 0.5 * 0.5 * 0.8 = 0.2.
  EXPECT_FLOAT_EQ(g3.EffectiveAlpha(), 0.2f);
  // An object without a group takes the product of the groups above it, 0.5 * 0.5.
  EXPECT_FLOAT_EQ(CanvasGroup::AlphaAt(plain), 0.25f);
  // The image's own alpha of 0.5 is multiplied by the groups' 0.2; the colour channels are left
  // alone.
  EXPECT_FLOAT_EQ(image.EffectiveColor().a, 0.1f);
  EXPECT_FLOAT_EQ(image.EffectiveColor().r, 1.0f);

  g2.alpha = 3.0f;  // clamped to 1
  // With the middle factor clamped to 1 this is 0.5 * 0.8. A disabled group is skipped, which
  // gives the same 0.4 below.
  EXPECT_FLOAT_EQ(g3.EffectiveAlpha(), 0.4f);
  g2.SetEnabled(false);
  EXPECT_FLOAT_EQ(g3.EffectiveAlpha(), 0.4f);
  g2.SetEnabled(true);
  g2.alpha = 0.5f;
  g2.ignoreParentGroups = true;
  // The outer group drops out here, leaving 0.5 * 0.8, again 0.4.
  EXPECT_FLOAT_EQ(g3.EffectiveAlpha(), 0.4f);
  g2.blocksRaycasts = false;
  // Not blocking raycasts passes down to inner groups but not up to the outer one.
  EXPECT_FALSE(g3.EffectiveBlocksRaycasts());
  EXPECT_TRUE(g1.EffectiveBlocksRaycasts());
}

TEST_F(UiTest, ImageFillIsClampedAndNaNRefused) {
  Image& image = Make("Bar").AddComponent<Image>();
  // The order matters: the refused NaN leaves the previous amount, which the case before it set to
  // 1.
  for (auto [in, out] : std::vector<std::pair<float, float>>{{0.3f, 0.3f}, {-1, 0}, {2, 1}, {kNaN, 1}}) {
    image.SetFillAmount(in);
    EXPECT_FLOAT_EQ(image.FillAmount(), out);
  }
  EXPECT_TRUE(tw.log().Contains(LogLevel::Warning, "Image Bar: fill amount NaN refused"));
}

// ---------------------------------------------------------------------------------------------
// Canvas and layout

TEST_F(UiTest, WorldCanvasCornersFollowSizePivotScaleAndPose) {
  SceneObject& obj = Make("WorldCanvas");
  Canvas& canvas = obj.AddComponent<Canvas>();
  canvas.renderMode = RenderMode::WorldSpace;
  UIRect& rect = obj.AddComponent<UIRect>();
  rect.sizeDelta = {200, 100};
  obj.transform.SetPosition({1, 2, 3});
  obj.transform.SetLocalScale(Vector3(0.01f));
  obj.transform.SetEulerAngles({0, 90, 0});  // facing +x: its right is -z

  std::array<Vector3, 4> c;
  canvas.GetWorldCorners(c);
  // A size of 200 by 100 at scale 0.01 is 2 by 1 units around the centre pivot. Right is -z, so
  // the left edge lies at z = 3 + 1 and the bottom at y = 2 - 0.5.
  ExpectNear(c[0], {1, 1.5f, 4});  // bottom-left
  ExpectNear(c[1], {1, 2.5f, 4});  // top-left
  ExpectNear(c[2], {1, 2.5f, 2});  // top-right
  ExpectNear(c[3], {1, 1.5f, 2});  // bottom-right

  // A bottom-left pivot puts that corner on the position; a parent's scale and tilt carry over.
  rect.pivot = {0, 0};
  SceneObject& parent = Make("Parent");
  parent.transform.SetLocalScale(Vector3(2.0f));
  parent.transform.SetEulerAngles({90, 0, 0});  // facing down: local up becomes +z
  // With false the local scale of 0.01 is kept, so the parent's scale doubles the canvas to 4 by 2
  // units.
  obj.transform.SetParent(&parent.transform, false);
  obj.transform.SetLocalPosition({0, 0, 0});
  obj.transform.SetLocalRotation(engine::IdentityRotation());
  canvas.GetWorldCorners(c);
  ExpectNear(c[0], {0, 0, 0});
  ExpectNear(c[1], {0, 0, 2});
  ExpectNear(c[2], {4, 0, 2});
  ExpectNear(c[3], {4, 0, 0});
}

TEST_F(UiTest, CameraCanvasCornersSpanTheViewAtThePlaneDistance) {
  SceneObject& camObj = Make("Camera");
  camObj.transform.SetPosition({0, 20, -10});
  camObj.transform.SetEulerAngles({50, 0, 0});  // looking down at the level, like the game camera
  Camera& cam = camObj.AddComponent<Camera>();

  SceneObject& obj = Make("InLevelCanvas");
  Canvas& canvas = obj.AddComponent<Canvas>();
  UIRect& rect = obj.AddComponent<UIRect>();
  canvas.renderMode = RenderMode::ScreenSpaceCamera;
  canvas.worldCamera = &cam;
  canvas.planeDistance = 10;

  std::array<Vector3, 4> c;
  // Read before any Step, so the corners must come from the camera itself and not from the canvas
  // transform, which has not been placed yet.
  canvas.GetWorldCorners(c);
  const std::array<Vector3, 4> screen = {Vector3{0, 0, 10}, Vector3{0, 720, 10}, Vector3{1280, 720, 10},
                                         Vector3{1280, 0, 10}};
  // Projecting the corners back must give the corners of the 1280 by 720 screen, with the plane
  // distance as z. This avoids working out the view's size by hand.
  for (int i = 0; i < 4; ++i) ExpectNear(cam.WorldToScreenPoint(c[i]), screen[i], 1e-2f);
  // The far (top) edge lies deeper in z and higher than the near edge for a camera looking down.
  EXPECT_GT(c[1].z, c[0].z);
  EXPECT_GT(c[1].y, c[0].y);
  EXPECT_LT(c[0].x, c[2].x);

  // After a frame the canvas sits on that plane, facing like the camera, and its own rectangle
  // through its transform gives the same corners.
  tw.Step();
  const auto& t = obj.transform;
  ExpectNear(t.Position(), camObj.transform.Position() + camObj.transform.Forward() * 10.0f);
  ExpectNear(t.Forward(), camObj.transform.Forward());
  const Rect local = rect.LocalRect();
  // The camera has not moved since c was filled, so the earlier corners are still the right ones
  // to compare with.
  ExpectNear(t.TransformPoint({local.XMin(), local.YMin(), 0}), c[0], 1e-2f);
  ExpectNear(t.TransformPoint({local.XMax(), local.YMax(), 0}), c[2], 1e-2f);

  // Without a camera it acts as an overlay: the screen in pixels.
  canvas.worldCamera = nullptr;
  canvas.GetWorldCorners(c);
  ExpectNear(c[2], {1280, 720, 0});
}

TEST_F(UiTest, ScreenRectsFollowAnchorsPivotAndParents) {
  SceneObject& root = Make("Canvas");
  root.AddComponent<Canvas>();
  root.AddComponent<UIRect>();
  SceneObject& panelObj = Make("Panel", &root);
  UIRect& panel = panelObj.AddComponent<UIRect>();
  SceneObject& childObj = Make("Child", &panelObj);
  UIRect& child = childObj.AddComponent<UIRect>();

  // Panel: stretched over the screen, 10 px in at the sides, 50 px off the bottom and 10 px off the top.
  panel.anchorMin = {0, 0};
  panel.anchorMax = {1, 1};
  panel.sizeDelta = {-20, -60};
  panel.anchoredPosition = {0, 20};
  // The size is 1280 - 20 by 720 - 60. The centre moves up 20 to (640, 380), so the rectangle
  // starts at x = 640 - 630 = 10 and y = 380 - 330 = 50.
  ExpectRect(panel.ScreenRect(1280, 720), {10, 50, 1260, 660});

  struct Case {
    const char* name;
    Vector2 anchorMin, anchorMax, pivot, pos, size;
    Rect want;
  };
  // Anchors refer to the panel, not the screen. The panel's top-right corner is (1270, 710), so an
  // offset of -5 and a size of 30 with the pivot at that corner give x = 1270 - 5 - 30 = 1235 and
  // y = 675. In the strip the anchors span the full width, so a size of 0 there means no inset.
  const std::vector<Case> cases = {
      {"centred", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {100, 50}, {590, 355, 100, 50}},
      {"top-right corner", {1, 1}, {1, 1}, {1, 1}, {-5, -5}, {30, 30}, {1235, 675, 30, 30}},
      {"bottom strip", {0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {0, 80}, {10, 50, 1260, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    child.anchorMin = c.anchorMin;
    child.anchorMax = c.anchorMax;
    child.pivot = c.pivot;
    child.anchoredPosition = c.pos;
    child.sizeDelta = c.size;
    ExpectRect(child.ScreenRect(1280, 720), c.want);
  }
  // The child still has the strip layout from the last case, covering y from 50 to 130.
  EXPECT_TRUE(child.ContainsScreenPoint({640, 100}, 1280, 720));
  EXPECT_FALSE(child.ContainsScreenPoint({640, 30}, 1280, 720));
}

TEST_F(UiTest, ScaleWithScreenSizeScalesOffsets) {
  SceneObject& root = Make("Canvas");
  Canvas& canvas = root.AddComponent<Canvas>();
  canvas.scaleMode = CanvasScaleMode::ScaleWithScreenSize;
  canvas.referenceResolution = {1280, 720};
  UIRect& r = Make("Box", &root).AddComponent<UIRect>();
  r.sizeDelta = {100, 50};
  r.anchoredPosition = {10, 0};

  EXPECT_FLOAT_EQ(canvas.ScaleFactor(2560, 1440), 2.0f);
  // Offsets and sizes are both doubled: the centre is 1280 + 20 = 1300, and half of 200 to the
  // left of it is 1200.
  ExpectRect(r.ScreenRect(2560, 1440), {1200, 670, 200, 100});
  canvas.matchWidthOrHeight = 0.5f;  // halfway, in log space
  // The width ratio is 1 and the height ratio 2. Averaging their logarithms gives 2^0.5, where a
  // plain average would give 1.5.
  EXPECT_NEAR(canvas.ScaleFactor(1280, 1440), std::sqrt(2.0f), 1e-5f);
  canvas.matchWidthOrHeight = 1;
  // At 1 the height ratio alone decides.
  EXPECT_FLOAT_EQ(canvas.ScaleFactor(1280, 1440), 2.0f);

  canvas.scaleMode = CanvasScaleMode::ConstantPixelSize;
  canvas.scaleFactor = 1.5f;
  EXPECT_FLOAT_EQ(canvas.ScaleFactor(2560, 1440), 1.5f);
  canvas.scaleFactor = 0;  // unusable: falls back to 1
  EXPECT_FLOAT_EQ(canvas.ScaleFactor(2560, 1440), 1.0f);
}

}  // namespace
