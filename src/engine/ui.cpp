/*
 * Answers layout, visibility and input questions about the UI from the current component fields,
 * by walking up the object tree on each call. Screen layout recurses to a screen canvas or to a
 * rectangle with no parent one, then comes back down applying anchors in pixels and offsets times
 * the canvas scale. Camera canvases also write their own transform and rectangle on each late
 * update. Presses are gated by the group walk, while value setters skip that gate: they check or
 * filter the input and store it, and the notifying ones raise their event after storing, so
 * listeners read the new state.
 */
#include "engine/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace engine {

// ---------------------------------------------------------------------------------------------
// Canvas

float Canvas::ScaleFactor(float screenWidth, float screenHeight) const {
  if (renderMode == RenderMode::WorldSpace) return 1.0f;
  if (scaleMode == CanvasScaleMode::ConstantPixelSize)
    return std::isfinite(scaleFactor) && scaleFactor > 0.0f ? scaleFactor : 1.0f;
  // Phrased as a negated test so that NaN, which fails every comparison, also ends at 1. It keeps
  // zero and negative ratios out of the logarithms below.
  if (!(referenceResolution.x > 0.0f && referenceResolution.y > 0.0f && screenWidth > 0.0f && screenHeight > 0.0f))
    return 1.0f;
  // Blend in log space so that matching halfway between width and height is symmetric.
  const float logWidth = std::log2(screenWidth / referenceResolution.x);
  const float logHeight = std::log2(screenHeight / referenceResolution.y);
  const float match = std::isfinite(matchWidthOrHeight) ? Clamp01(matchWidthOrHeight) : 0.0f;
  // For a 2560x720 screen and a 1280x720 reference the logs are 1 and 0: match 0 gives 2, match 1
  // gives 1, and 0.5 gives about 1.41.
  return std::exp2(logWidth + (logHeight - logWidth) * match);
}

Vector2 Canvas::ScreenSize() const {
  // Outside camera mode the main camera decides the size, even if worldCamera is set.
  const Camera* camera = UsesCamera() ? worldCamera.Get() : Camera::Main(GetWorld());
  if (!camera) return {static_cast<float>(Camera::kDefaultWidth), static_cast<float>(Camera::kDefaultHeight)};
  return {static_cast<float>(camera->PixelWidth()), static_cast<float>(camera->PixelHeight())};
}

void Canvas::GetWorldCorners(std::array<Vector3, 4>& corners) const {
  if (renderMode == RenderMode::WorldSpace) {
    const UIRect* rect = Get<UIRect>();
    // Without a UIRect the rectangle is empty, so all four corners fall on the transform's
    // position.
    const Rect r = rect ? rect->LocalRect() : Rect{};
    const Transform& t = GetTransform();
    corners = {t.TransformPoint({r.XMin(), r.YMin(), 0.0f}), t.TransformPoint({r.XMin(), r.YMax(), 0.0f}),
               t.TransformPoint({r.XMax(), r.YMax(), 0.0f}), t.TransformPoint({r.XMax(), r.YMin(), 0.0f})};
    return;
  }
  if (UsesCamera()) {
    const Transform& ct = worldCamera->GetTransform();
    const Vector3 centre = ct.Position() + ct.Forward() * planeDistance;
    const Vector2 half = worldCamera->HalfExtentsAt(planeDistance);
    const Vector3 right = ct.Right() * half.x;
    const Vector3 up = ct.Up() * half.y;
    corners = {centre - right - up, centre - right + up, centre + right + up, centre + right - up};
    return;
  }
  const Vector2 size = ScreenSize();
  corners = {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, size.y, 0.0f), Vector3(size.x, size.y, 0.0f),
             Vector3(size.x, 0.0f, 0.0f)};
}

void Canvas::AlignToCamera() {
  if (!UsesCamera()) return;
  const Transform& ct = worldCamera->GetTransform();
  Transform& t = GetTransform();
  t.SetPositionAndRotation(ct.Position() + ct.Forward() * planeDistance, ct.Rotation());

  const Vector2 screen = ScreenSize();
  // The screen measured in canvas units: 1920x1080 pixels at a scale of 1.5 is 1280x720 units.
  const Vector2 units = screen / ScaleFactor(screen.x, screen.y);
  // World height of the plane divided by the canvas height in units. With a half height of 36 and
  // 720 units, one unit spans 0.1.
  const float worldPerUnit = 2.0f * worldCamera->HalfExtentsAt(planeDistance).y / units.y;
  const Vector3 parentScale = t.Parent() ? t.Parent()->LossyScale() : Vector3(1.0f);
  // The parent's scale multiplies the local one, so it is divided out here. If it has a zero
  // component the local scale stays as it was, which avoids dividing by zero.
  if (parentScale.x != 0.0f && parentScale.y != 0.0f && parentScale.z != 0.0f)
    t.SetLocalScale(Vector3(worldPerUnit) / parentScale);
  if (UIRect* rect = Get<UIRect>()) {
    rect->sizeDelta = units;
    // The transform was placed at the centre of the plane, so the pivot has to be the centre for
    // the rectangle to cover the view.
    rect->pivot = Vector2(0.5f);
  }
}

void Canvas::OnLateUpdate() { AlignToCamera(); }

// ---------------------------------------------------------------------------------------------
// UIRect

const UIRect* UIRect::ParentRect() const {
  // Only the direct parent counts. An object without a UIRect in between ends the chain, and the
  // child is then laid out against the whole screen.
  const SceneObject* parent = Owner().Parent();
  return parent ? parent->Get<UIRect>() : nullptr;
}

Rect UIRect::RectIn(const Rect& parent, float scale) const {
  const Vector2 lo = parent.Min() + parent.Size() * anchorMin;
  const Vector2 hi = parent.Min() + parent.Size() * anchorMax;
  const Vector2 size = (hi - lo) + sizeDelta * scale;
  // The pivot also picks the reference point between the anchors. In an 800x600 parent at the
  // origin, with anchors and pivot at 0.5, sizeDelta 100, anchoredPosition (10, 0) and scale 2,
  // the size is 200x200, the pivot lands at (420, 300) and the minimum corner at (320, 200).
  const Vector2 pivotAt = lo + (hi - lo) * pivot + anchoredPosition * scale;
  const Vector2 min = pivotAt - size * pivot;
  return {min.x, min.y, size.x, size.y};
}

Rect UIRect::ScreenRect(float screenWidth, float screenHeight) const {
  const Rect screen{0.0f, 0.0f, screenWidth, screenHeight};
  if (const Canvas* own = Get<Canvas>(); own && own->IsScreenSpace()) return screen;
  const UIRect* parent = ParentRect();
  const Rect parentRect = parent ? parent->ScreenRect(screenWidth, screenHeight) : screen;
  const Canvas* canvas = GetInParent<Canvas>(true);
  const float scale = canvas ? canvas->ScaleFactor(screenWidth, screenHeight) : 1.0f;
  // The parent rectangle is already in pixels, so the scale applies only to this rectangle's own
  // offsets.
  return RectIn(parentRect, scale);
}

Rect UIRect::LocalRect() const {
  const UIRect* parent = ParentRect();
  // With no parent rectangle the anchors add nothing, and the size is just sizeDelta.
  const Vector2 parentSize = parent ? parent->LocalRect().Size() : Vector2(0.0f);
  const Vector2 size = parentSize * (anchorMax - anchorMin) + sizeDelta;
  // The pivot is the local origin, so anchoredPosition plays no part: a 100x100 rectangle with a
  // centred pivot starts at (-50, -50).
  const Vector2 min = -size * pivot;
  return {min.x, min.y, size.x, size.y};
}

// ---------------------------------------------------------------------------------------------
// CanvasGroup

namespace {
// Visits the enabled groups over `object`, nearest first, stopping after the object whose group
// ignores its parents.
template <class Fn>
void ForEachGroup(const SceneObject& object, Fn&& visit) {
  for (const SceneObject* o = &object; o; o = o->Parent()) {
    bool stop = false;
    for (const CanvasGroup* g : o->GetAll<CanvasGroup>()) {
      // A disabled group is skipped before its ignoreParentGroups is read, so it cannot end the
      // walk either.
      if (!g->Enabled()) continue;
      visit(*g);
      stop = stop || g->ignoreParentGroups;
    }
    if (stop) return;
  }
}
}  // namespace

float CanvasGroup::AlphaAt(const SceneObject& object) {
  float alpha = 1.0f;
  // NaN counts as fully transparent instead of spreading through the product. Two nested groups at
  // 0.5 give 0.25.
  ForEachGroup(object, [&](const CanvasGroup& g) { alpha *= std::isnan(g.alpha) ? 0.0f : Clamp01(g.alpha); });
  return alpha;
}

bool CanvasGroup::InteractableAt(const SceneObject& object) {
  bool on = true;
  ForEachGroup(object, [&](const CanvasGroup& g) { on = on && g.interactable; });
  return on;
}

bool CanvasGroup::BlocksRaycastsAt(const SceneObject& object) {
  bool on = true;
  ForEachGroup(object, [&](const CanvasGroup& g) { on = on && g.blocksRaycasts; });
  return on;
}

// ---------------------------------------------------------------------------------------------
// Graphics

Color Graphic::EffectiveColor() const {
  Color c = color;
  c.a *= CanvasGroup::AlphaAt(Owner());
  return c;
}

void Image::SetFillAmount(float amount) {
  // The previous amount stays in place.
  if (std::isnan(amount)) {
    GetWorld().Log().Warning("Image {}: fill amount NaN refused", Owner().Name());
    return;
  }
  _fillAmount = Clamp01(amount);
}

// ---------------------------------------------------------------------------------------------
// Controls

bool Selectable::IsInteractable() const {
  return interactable && IsActiveAndEnabled() && CanvasGroup::InteractableAt(Owner());
}

bool Button::Click() {
  if (!IsInteractable()) return false;
  onClick.Raise();
  return true;
}

void Toggle::SetIsOn(bool on) {
  // Setting the same state again is silent, so two toggles that mirror each other through their
  // events do not loop.
  if (on == _isOn) return;
  _isOn = on;
  onValueChanged.Raise(_isOn);
}

bool Toggle::Click() {
  if (!IsInteractable()) return false;
  SetIsOn(!_isOn);
  return true;
}

float Slider::Constrain(float value) const {
  // The bounds may be given in either order, but std::clamp requires the lower one first.
  const float lo = std::min(minValue, maxValue);
  const float hi = std::max(minValue, maxValue);
  // Rounded before clamping, so fractional bounds still hold.
  if (wholeNumbers) value = std::round(value);
  // Bounds win over wholeNumbers: with bounds 0.5 and 2.5, 2.7 rounds to 3 and is clamped to 2.5.
  return std::clamp(value, lo, hi);
}

// Reading does not write back, so a value cut off by narrower bounds returns when they widen
// again.
float Slider::Value() const { return Constrain(_value); }

bool Slider::Accept(float value) {
  // NaN would pass through std::clamp unchanged and then compare unequal to everything, raising a
  // change each time.
  if (!std::isnan(value)) return true;
  GetWorld().Log().Warning("Slider {}: value NaN refused", Owner().Name());
  return false;
}

void Slider::SetValue(float value) {
  if (!Accept(value)) return;
  // Compares with the value as readers see it, not the raw field. If 8 is stored and maxValue
  // drops to 5, setting 7 stores 5 and raises nothing.
  const float before = Value();
  _value = Constrain(value);
  if (_value != before) onValueChanged.Raise(_value);
}

void Slider::SetValueWithoutNotify(float value) {
  if (Accept(value)) _value = Constrain(value);
}

float Slider::NormalizedValue() const {
  if (minValue == maxValue) return 0.0f;
  // Reversed bounds work because both differences change sign: from 10 to 0, a value of 8 gives -2
  // / -10 = 0.2.
  return (Value() - minValue) / (maxValue - minValue);
}

void Slider::SetNormalizedValue(float normalized) {
  if (!Accept(normalized)) return;
  // Rounding may shift the result: 0.25 on a whole-number slider from 0 to 10 becomes 2.5, is
  // stored as 3 and reads back as 0.3.
  SetValue(minValue + (maxValue - minValue) * Clamp01(normalized));
}

namespace {

// Decodes UTF-8, skipping malformed sequences, overlong forms, surrogates and values past U+10FFFF.
std::vector<char32_t> DecodeUtf8(std::string_view s, bool& invalid) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, cp = b0 & 0x07, minimum = 0x10000;
    }
    // A length of 0 means a stray continuation byte or an impossible lead byte. The second test
    // rejects a sequence cut off by the end of the text.
    bool ok = length > 0 && i + length <= s.size();
    for (int k = 1; ok && k < length; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum for each length rejects overlong forms: C0 80 decodes to 0, below 0x80.
    ok = ok && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      invalid = true;
      // In E2 82 41 the lead byte fails, then 82 is dropped as a stray, and the letter A survives.
      ++i;  // drop one byte and resynchronise
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameLetter(char32_t c) { return IsAsciiLetter(c) || c >= 0x80; }
char32_t ToUpper(char32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
char32_t ToLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

std::string InputField::Filter(std::string_view text, bool* hadInvalidBytes) const {
  bool invalid = false;
  const std::vector<char32_t> chars = DecodeUtf8(text, invalid);
  if (hadInvalidBytes) *hadInvalidBytes = invalid;

  std::string out;
  out.reserve(text.size());
  size_t kept = 0;
  char32_t previous = 0;  // the last kept character; 0 at the start
  for (char32_t c : chars) {
    // Rejected characters do not use up the limit, since only kept ones are counted. A negative
    // limit also means none.
    if (characterLimit > 0 && kept >= static_cast<size_t>(characterLimit)) break;
    if (IsControl(c)) continue;
    switch (contentType) {
      case ContentType::Standard:
        break;
      case ContentType::IntegerNumber:
        // The minus is judged by what was kept, not by input position: "a-5" becomes "-5".
        if (!(IsDigit(c) || (c == '-' && kept == 0))) continue;
        break;
      case ContentType::Alphanumeric:
        if (!(IsDigit(c) || IsAsciiLetter(c))) continue;
        break;
      case ContentType::Name:
        if (IsNameLetter(c)) {
          // An apostrophe does not start a word, and a second space in a row is dropped: "o'NEIL
          // smith" becomes "O'neil smith".
          c = (previous == 0 || previous == ' ') ? ToUpper(c) : ToLower(c);
        } else if (!((c == ' ' || c == '\'') && IsNameLetter(previous))) {
          continue;
        }
        break;
    }
    AppendUtf8(out, c);
    previous = c;
    ++kept;
  }
  return out;
}

size_t InputField::CharacterCount() const {
  // The stored text is valid UTF-8: count the bytes that start a character.
  size_t n = 0;
  for (char c : _text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool InputField::Accept(std::string_view text, std::string& out) {
  bool invalid = false;
  out = Filter(text, &invalid);
  if (invalid) GetWorld().Log().Warning("InputField {}: invalid UTF-8 bytes dropped", Owner().Name());
  // Compares the filtered text, so adding a rejected character to the current text counts as no
  // change. `out` is filled either way, which SetTextWithoutNotify relies on.
  return out != _text;
}

void InputField::SetText(std::string_view text) {
  std::string filtered;
  if (!Accept(text, filtered)) return;
  _text = std::move(filtered);
  onValueChanged.Raise(_text);
}

void InputField::SetTextWithoutNotify(std::string_view text) {
  std::string filtered;
  Accept(text, filtered);
  _text = std::move(filtered);
}

}  // namespace engine
