#pragma once
// The UI model: canvases, layout rectangles, panel groups and widgets as plain components with state
// and no drawing. Pages set the state, tests read it and the renderer draws it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/camera.h"
#include "engine/component.h"
#include "engine/event.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class SceneObject;

// An axis-aligned rectangle; y grows upward, like screen points.
struct Rect {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;

  float XMin() const { return x; }
  float YMin() const { return y; }
  float XMax() const { return x + width; }
  float YMax() const { return y + height; }
  Vector2 Min() const { return {x, y}; }
  Vector2 Max() const { return {x + width, y + height}; }
  Vector2 Size() const { return {width, height}; }
  Vector2 Center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  // Edges included.
  bool Contains(Vector2 p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// ---------------------------------------------------------------------------------------------
// Canvas

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };
enum class CanvasScaleMode { ConstantPixelSize, ScaleWithScreenSize };

// The root of a UI tree. Screen canvases cover the screen; a camera canvas lies on a plane
// `planeDistance` in front of its camera; a world canvas is a rectangle placed by its transform.
class Canvas : public Component {
 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  // Higher is drawn later (on top).
  int sortingOrder = 0;
  // Camera and world modes. A camera canvas without a camera acts as an overlay.
  Ref<Camera> worldCamera;
  float planeDistance = 100.0f;

  // Screen modes: canvas units per pixel. ConstantPixelSize uses `scaleFactor`; ScaleWithScreenSize
  // scales `referenceResolution` to the screen, matching its width (0) or height (1) or between.
  CanvasScaleMode scaleMode = CanvasScaleMode::ConstantPixelSize;
  float scaleFactor = 1.0f;
  Vector2 referenceResolution{1280.0f, 720.0f};
  float matchWidthOrHeight = 0.0f;

  // Pixels per canvas unit on a screen of this size; 1 for world canvases.
  float ScaleFactor(float screenWidth, float screenHeight) const;
  // Whether the canvas is laid out over the screen (overlay, or camera mode with a camera set).
  bool IsScreenSpace() const { return renderMode != RenderMode::WorldSpace; }
  bool UsesCamera() const { return renderMode == RenderMode::ScreenSpaceCamera && worldCamera; }
  // The pixel size of the screen the canvas covers: its camera's, else the main camera's, else the
  // default size.
  Vector2 ScreenSize() const;

  // Corners in world space, in the order bottom-left, top-left, top-right, bottom-right. World canvas:
  // its UIRect (size and pivot) through its transform's pose and scale. Camera canvas: the view's
  // cross-section at planeDistance. Overlay: the screen in pixels at z = 0.
  void GetWorldCorners(std::array<Vector3, 4>& corners) const;

  // A camera canvas places its transform on the camera's plane, turned like the camera and scaled so
  // one canvas unit spans its share of the plane. Called after every frame; public for tests.
  void AlignToCamera();
  void OnLateUpdate() override;
};

// ---------------------------------------------------------------------------------------------
// Layout

// A layout rectangle within its parent UIRect (or the screen). Offsets are in canvas units.
class UIRect : public Component {
 public:
  // Fractions of the parent's rectangle that the corners hang from.
  Vector2 anchorMin{0.5f};
  Vector2 anchorMax{0.5f};
  // The point (as a fraction of this rectangle) that anchoredPosition places.
  Vector2 pivot{0.5f};
  // Offset of the pivot from the anchors' reference point.
  Vector2 anchoredPosition{0.0f};
  // Size beyond the distance between the anchors.
  Vector2 sizeDelta{100.0f};

  // The rectangle in `parent`, with offsets multiplied by `scale`.
  Rect RectIn(const Rect& parent, float scale) const;
  // The rectangle in screen pixels (origin bottom-left) on a screen of this size. The object of a
  // screen-space canvas covers the whole screen. Only layout counts; transform scale and rotation do
  // not.
  Rect ScreenRect(float screenWidth, float screenHeight) const;
  // The rectangle around the pivot in local units, sized within the parent UIRect if any.
  Rect LocalRect() const;
  bool ContainsScreenPoint(Vector2 point, float screenWidth, float screenHeight) const {
    return ScreenRect(screenWidth, screenHeight).Contains(point);
  }

 private:
  const UIRect* ParentRect() const;
};

// ---------------------------------------------------------------------------------------------
// Panel groups

// Alpha and input switches for an object and everything under it. Enabled groups on the object and
// its ancestors combine, up to and including one with ignoreParentGroups.
class CanvasGroup : public Component {
 public:
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;

  float EffectiveAlpha() const { return AlphaAt(Owner()); }
  bool EffectiveInteractable() const { return InteractableAt(Owner()); }
  bool EffectiveBlocksRaycasts() const { return BlocksRaycastsAt(Owner()); }

  // The product of the alphas (each clamped 0..1) of the groups over `object`.
  static float AlphaAt(const SceneObject& object);
  // False when any group over `object` is not interactable.
  static bool InteractableAt(const SceneObject& object);
  static bool BlocksRaycastsAt(const SceneObject& object);
};

// ---------------------------------------------------------------------------------------------
// Graphics

// Something drawn with a colour, that may catch pointer hits.
class Graphic : public Component {
 public:
  Color color = Color::White();
  bool raycastTarget = true;

  // The colour with its alpha multiplied by the panel groups over the object.
  Color EffectiveColor() const;
};

enum class FillMethod { Horizontal, Vertical, Radial90, Radial180, Radial360 };

class Image : public Graphic {
 public:
  // A sprite by resource name; empty draws a plain rectangle.
  std::string sprite;
  FillMethod fillMethod = FillMethod::Horizontal;
  bool preserveAspect = false;

  float FillAmount() const { return _fillAmount; }
  // Clamped to 0..1; NaN is refused.
  void SetFillAmount(float amount);

 private:
  float _fillAmount = 1.0f;
};

enum class TextAnchor {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight,
};

class Text : public Graphic {
 public:
  std::string text;
  int fontSize = 14;
  TextAnchor alignment = TextAnchor::UpperLeft;
};

// ---------------------------------------------------------------------------------------------
// Controls

// A control the user can operate when it is interactable, active and enabled, and no panel group
// over it is non-interactable. Setting a control's value from code works regardless.
class Selectable : public Component {
 public:
  bool interactable = true;

  bool IsInteractable() const;
};

class Button : public Selectable {
 public:
  Event<> onClick;

  // A press: raises onClick when the button is interactable. Returns whether it did.
  bool Click();
};

class Toggle : public Selectable {
 public:
  Event<bool> onValueChanged;

  bool IsOn() const { return _isOn; }
  // Raises onValueChanged when the state changes.
  void SetIsOn(bool on);
  void SetIsOnWithoutNotify(bool on) { _isOn = on; }
  // A press: flips the state when interactable. Returns whether it did.
  bool Click();

 private:
  bool _isOn = false;
};

class Slider : public Selectable {
 public:
  // Either bound may be the larger; the value stays between them.
  float minValue = 0.0f;
  float maxValue = 1.0f;
  bool wholeNumbers = false;
  Event<float> onValueChanged;

  // The value within the current bounds (changing the bounds re-clamps it on reading).
  float Value() const;
  // Clamps (and rounds for wholeNumbers); raises onValueChanged only when the value changes.
  // NaN is refused and logged.
  void SetValue(float value);
  void SetValueWithoutNotify(float value);
  // 0 at minValue, 1 at maxValue; 0 when the bounds are equal.
  float NormalizedValue() const;
  void SetNormalizedValue(float normalized);

 private:
  float Constrain(float value) const;
  bool Accept(float value);

  float _value = 0.0f;
};

enum class ContentType { Standard, IntegerNumber, Alphanumeric, Name };

// A single-line text entry. Text is UTF-8; the limit counts characters, not bytes.
class InputField : public Selectable {
 public:
  // Characters kept; 0 for no limit. Applies to the next SetText.
  int characterLimit = 0;
  // Which characters are kept; applies to the next SetText:
  //   Standard: any character but control characters.
  //   IntegerNumber: digits, and a minus sign only in front.
  //   Alphanumeric: ASCII letters and digits.
  //   Name: letters (any non-ASCII character counts as one), spaces and apostrophes after a letter;
  //         ASCII letters capitalised at the start of each word and lower case elsewhere.
  ContentType contentType = ContentType::Standard;
  Event<const std::string&> onValueChanged;
  Event<const std::string&> onEndEdit;

  const std::string& Text() const { return _text; }
  // Length of the text in characters (the unit of characterLimit), not bytes.
  size_t CharacterCount() const;
  // Keeps what the content type and limit allow; raises onValueChanged when the text changes.
  // Invalid UTF-8 bytes are dropped with a warning.
  void SetText(std::string_view text);
  void SetTextWithoutNotify(std::string_view text);
  // Editing finished (focus left or enter pressed): raises onEndEdit with the text.
  void EndEdit() { onEndEdit.Raise(_text); }

  // The text as this field's rules would keep it.
  std::string Filter(std::string_view text, bool* hadInvalidBytes = nullptr) const;

 private:
  bool Accept(std::string_view text, std::string& out);

  std::string _text;
};

}  // namespace engine
