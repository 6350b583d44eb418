/*
 * Turns the flat list of UI items into ImGui draw commands, in list order, so later items cover
 * earlier ones. DrawUiItems flips each rectangle into ImGui's downward y and picks the drawing by
 * the item's kind. Sprites get a colour and letters derived from their names, while sliders, input
 * fields, the console and the joystick use colours fixed here and take only their alpha from the
 * item. No state is kept between calls, and clip rectangles are pushed and popped in pairs on the
 * shared draw list.
 */
#include "render/pages/ui_draw.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/component.h"
#include "engine/ui.h"
#include "game/ui/log_console_panel.h"

namespace render {
namespace {

constexpr float kPi = 3.14159265f;

ImU32 ToU32(engine::Color c) {
  return ImGui::ColorConvertFloat4ToU32(
      ImVec4(engine::Clamp01(c.r), engine::Clamp01(c.g), engine::Clamp01(c.b), engine::Clamp01(c.a)));
}

// UI rectangles grow upward from the bottom left; ImGui's screen grows downward from the top left.
struct Box {
  ImVec2 min, max;
};
// The top edge of a UI rectangle becomes the smaller y: on a screen 720 high, y 100 with height 50
// gives min.y 570 and max.y 620.
Box ToBox(const engine::Rect& r, float screenHeight) {
  return {ImVec2(r.x, screenHeight - r.YMax()), ImVec2(r.XMax(), screenHeight - r.y)};
}

void FilledRect(ImDrawList& list, const Box& b, engine::Color color, float rounding = 0.0f) {
  if (color.a <= 0.0f) return;
  list.AddRectFilled(b.min, b.max, ToU32(color), rounding);
}

// A pie slice from `start` over `sweep` radians (clockwise on screen), in convex quarters.
void Pie(ImDrawList& list, ImVec2 centre, float radius, float start, float sweep, ImU32 colour) {
  // PathFillConvex needs a convex shape, which a slice of more than half a turn is not. A sweep of
  // 200 degrees gives ceil(2.22) = 3 pieces of about 67 degrees each; a sweep of 0 gives none.
  const int quarters = static_cast<int>(std::ceil(sweep / (kPi * 0.5f)));
  for (int i = 0; i < quarters; ++i) {
    const float a0 = start + sweep * static_cast<float>(i) / static_cast<float>(quarters);
    const float a1 = start + sweep * static_cast<float>(i + 1) / static_cast<float>(quarters);
    list.PathLineTo(centre);
    list.PathArcTo(centre, radius, a0, a1);
    list.PathFillConvex(colour);
  }
}

void Fill(ImDrawList& list, Box b, const UiItem& item, engine::Color colour) {
  const float fill = engine::Clamp01(item.fill);
  if (fill <= 0.0f) return;
  switch (item.fillMethod) {
    case engine::FillMethod::Horizontal:
      b.max.x = b.min.x + (b.max.x - b.min.x) * fill;
      FilledRect(list, b, colour);
      return;
    case engine::FillMethod::Vertical:
      // Fills from the bottom: y grows downward, so it is the top edge that moves. A box from 100
      // to 200 at fill 0.25 keeps 175 to 200.
      b.min.y = b.max.y - (b.max.y - b.min.y) * fill;
      FilledRect(list, b, colour);
      return;
    default:
      break;
  }
  // A full radial fill is just the box; the pie below might not reach the corners of a long one.
  if (fill >= 1.0f) {
    FilledRect(list, b, colour);
    return;
  }
  // The fill is a share of the method's own sweep: Radial180 at 0.5 covers a quarter turn.
  const float full = item.fillMethod == engine::FillMethod::Radial90    ? kPi * 0.5f
                     : item.fillMethod == engine::FillMethod::Radial180 ? kPi
                                                                        : kPi * 2.0f;
  const ImVec2 centre((b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f);
  const float radius = std::min(b.max.x - b.min.x, b.max.y - b.min.y) * 0.5f;
  list.PushClipRect(b.min, b.max, true);
  // Starts at the top and runs clockwise. In a square box a corner lies about 1.41 half-sides from
  // the centre, so 1.5 covers it and the clip rectangle cuts off the rest.
  Pie(list, centre, radius * 1.5f, -kPi * 0.5f, full * fill, ToU32(colour));
  list.PopClipRect();
}

ImVec2 AlignedText(const Box& b, ImVec2 size, engine::TextAnchor anchor) {
  // Relies on the anchors being numbered row by row, three to a row: value 5 is column 2, row 1,
  // so right and middle.
  const int a = static_cast<int>(anchor);
  const int column = a % 3, row = a / 3;
  const float x = column == 0 ? b.min.x : column == 1 ? (b.min.x + b.max.x - size.x) * 0.5f : b.max.x - size.x;
  const float y = row == 0 ? b.min.y : row == 1 ? (b.min.y + b.max.y - size.y) * 0.5f : b.max.y - size.y;
  // Whole pixels keep the glyphs sharp.
  return ImVec2(std::floor(x), std::floor(y));
}

void DrawText(ImDrawList& list, const Box& b, const std::string& text, float pixels, engine::TextAnchor anchor,
              engine::Color colour) {
  if (text.empty() || colour.a <= 0.0f || pixels <= 0.0f) return;
  ImFont* font = ImGui::GetFont();
  // ImGui reads a wrap width of 0 as no wrapping, so a box without width gets 1. Measuring and
  // drawing must use the same width, or the alignment would be off.
  const float wrap = std::max(1.0f, b.max.x - b.min.x);
  const ImVec2 size = font->CalcTextSizeA(pixels, FLT_MAX, wrap, text.c_str());
  list.AddText(font, pixels, AlignedText(b, size, anchor), ToU32(colour), text.c_str(), nullptr, wrap);
}

void DrawSprite(ImDrawList& list, Box b, const UiItem& item) {
  if (item.preserveAspect) {
    // The sprite is treated as square, so keeping its aspect means a centred square: 200 by 100
    // becomes 100 by 100, moved in by 50.
    const float w = b.max.x - b.min.x, h = b.max.y - b.min.y, side = std::min(w, h);
    b.min = ImVec2(b.min.x + (w - side) * 0.5f, b.min.y + (h - side) * 0.5f);
    b.max = ImVec2(b.min.x + side, b.min.y + side);
  }
  const engine::Color base = PlaceholderColor(item.text);
  const engine::Color colour{base.r * item.color.r, base.g * item.color.g, base.b * item.color.b, item.color.a};
  const float rounding = std::min(b.max.x - b.min.x, b.max.y - b.min.y) * 0.18f;
  if (item.fill >= 1.0f) {
    FilledRect(list, b, colour, rounding);
  } else {
    Fill(list, b, item, colour);
  }
  const engine::Color edge{colour.r * 0.55f, colour.g * 0.55f, colour.b * 0.55f, colour.a};
  list.AddRect(b.min, b.max, ToU32(edge), rounding, 0, 2.0f);
  DrawText(list, b, PlaceholderInitials(item.text), (b.max.y - b.min.y) * 0.42f, engine::TextAnchor::MiddleCenter,
           {1.0f, 1.0f, 1.0f, item.color.a});
}

void DrawSlider(ImDrawList& list, const Box& b, const UiItem& item) {
  const float alpha = item.color.a;
  const float rounding = (b.max.y - b.min.y) * 0.3f;
  FilledRect(list, b, {0.16f, 0.17f, 0.22f, alpha}, rounding);
  Box filled = b;
  filled.max.x = b.min.x + (b.max.x - b.min.x) * engine::Clamp01(item.value);
  if (filled.max.x > filled.min.x) FilledRect(list, filled, {0.32f, 0.78f, 0.38f, alpha}, rounding);
  // A slider the player cannot move shows as a plain bar without a knob.
  if (item.interactable) {
    const float r = (b.max.y - b.min.y) * 0.6f;
    list.AddCircleFilled(ImVec2(filled.max.x, (b.min.y + b.max.y) * 0.5f), r, ToU32({0.95f, 0.95f, 0.95f, alpha}));
  }
}

void DrawInputField(ImDrawList& list, const Box& b, const UiItem& item, bool focused) {
  const float alpha = item.color.a;
  // The fill acts as a flag here: the collector sets it to 0 when the object has an image of its
  // own as a frame, and then a border is drawn only for focus.
  if (item.fill > 0.0f) FilledRect(list, b, {0.95f, 0.95f, 0.96f, alpha * (item.interactable ? 1.0f : 0.6f)}, 6.0f);
  const engine::Color border =
      focused ? engine::Color{0.2f, 0.5f, 1.0f, alpha} : engine::Color{0.4f, 0.4f, 0.45f, alpha};
  if (item.fill > 0.0f || focused) list.AddRect(b.min, b.max, ToU32(border), 6.0f, 0, focused ? 3.0f : 1.5f);
  const float pad = 10.0f;
  const Box inner{ImVec2(b.min.x + pad, b.min.y), ImVec2(b.max.x - pad, b.max.y)};
  list.PushClipRect(b.min, b.max, true);
  ImFont* font = ImGui::GetFont();
  const ImVec2 size = font->CalcTextSizeA(item.fontPixels, FLT_MAX, 0.0f, item.text.c_str());
  // Long text scrolls so its end (where typing goes) stays in view.
  const float overflow = std::max(0.0f, size.x - (inner.max.x - inner.min.x));
  // Text 260 wide in an inner width of 200 starts 60 further left, so its end meets the inner
  // edge. The caret, 2 pixels further on, still fits in the 10 pixel padding and is not clipped.
  const ImVec2 at(inner.min.x - overflow, std::floor((b.min.y + b.max.y - size.y) * 0.5f));
  list.AddText(font, item.fontPixels, at, ToU32({0.08f, 0.08f, 0.1f, alpha}), item.text.c_str());
  if (focused) {
    const float x = at.x + size.x + 2.0f;
    list.AddLine(ImVec2(x, at.y), ImVec2(x, at.y + size.y), ToU32({0.1f, 0.1f, 0.15f, alpha}), 2.0f);
  }
  list.PopClipRect();
}

void DrawConsole(ImDrawList& list, const Box& b, const UiItem& item) {
  const auto* panel = dynamic_cast<const Game::UI::LogConsolePanel*>(item.source);
  if (!panel || !panel->Console()) return;
  const float alpha = item.color.a;
  FilledRect(list, b, {0.0f, 0.0f, 0.0f, 0.78f * alpha});
  const float line = item.fontPixels * 1.2f;
  float y = b.max.y - 8.0f - line;
  const auto& lines = panel->Console()->Lines();
  ImFont* font = ImGui::GetFont();
  list.PushClipRect(b.min, b.max, true);
  // Goes from the last line upward and stops at the top of the panel, so a long log costs no more
  // than the lines that fit.
  for (auto it = lines.rbegin(); it != lines.rend() && y > b.min.y; ++it, y -= line) {
    const engine::Color colour = it->level == engine::LogLevel::Error     ? engine::Color{1.0f, 0.4f, 0.4f, alpha}
                                 : it->level == engine::LogLevel::Warning ? engine::Color{1.0f, 0.85f, 0.3f, alpha}
                                                                          : engine::Color{0.85f, 0.85f, 0.85f, alpha};
    list.AddText(font, item.fontPixels, ImVec2(b.min.x + 8.0f, y), ToU32(colour), it->text.c_str());
  }
  list.PopClipRect();
}

void DrawJoystick(ImDrawList& list, const UiItem& item, float screenHeight) {
  const float radius = item.rect.width * 0.5f;
  const engine::Vector2 c = item.rect.Center();
  const ImVec2 centre(c.x, screenHeight - c.y);
  list.AddCircleFilled(centre, radius, ToU32({1.0f, 1.0f, 1.0f, 0.12f * item.color.a}));
  list.AddCircle(centre, radius, ToU32({1.0f, 1.0f, 1.0f, 0.5f * item.color.a}), 0, 3.0f);
  list.AddCircleFilled(ImVec2(item.handle.x, screenHeight - item.handle.y), radius * 0.4f,
                       ToU32({1.0f, 1.0f, 1.0f, 0.7f * item.color.a}));
}

}  // namespace

engine::Color PlaceholderColor(std::string_view sprite) {
  uint32_t hash = 2166136261u;
  // Depends only on the bytes of the name, so a sprite keeps its colour between frames and runs;
  // unsigned overflow simply wraps.
  for (char ch : sprite) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  // A saturated, mid-bright hue of its own per name.
  const float hue = static_cast<float>(hash % 360u) / 60.0f;
  // A remainder of 90 gives hue 1.5, sector 1 and x = 0.5, so r, g, b are 0.5, 1, 0 and the last
  // step returns 0.55, 0.85, 0.25.
  const float x = 1.0f - std::fabs(std::fmod(hue, 2.0f) - 1.0f);
  const int sector = static_cast<int>(hue);
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
      r = 1, g = x;
      break;
    case 1:
      r = x, g = 1;
      break;
    case 2:
      g = 1, b = x;
      break;
    case 3:
      g = x, b = 1;
      break;
    case 4:
      r = x, b = 1;
      break;
    default:
      r = 1, b = x;
      break;
  }
  return {0.25f + 0.6f * r, 0.25f + 0.6f * g, 0.25f + 0.6f * b, 1.0f};
}

std::string PlaceholderInitials(std::string_view sprite) {
  const size_t slash = sprite.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? sprite : sprite.substr(slash + 1);
  std::string out;
  for (size_t i = 0; i < name.size() && out.size() < 2; ++i) {
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    // Digits count only as the first character: "fire_ball" gives "FB" and "skill2" gives "S".
    // Testing i == 0 first also keeps name[i - 1] in range.
    const bool start =
        i == 0 || std::isupper(ch) || (!std::isalpha(static_cast<unsigned char>(name[i - 1])) && std::isalpha(ch));
    if (start && std::isalnum(ch)) out.push_back(static_cast<char>(std::toupper(ch)));
  }
  return out;
}

void DrawUiItems(ImDrawList& list, const std::vector<UiItem>& items, float screenHeight,
                 const engine::InputField* focused) {
  for (const UiItem& item : items) {
    const Box b = ToBox(item.rect, screenHeight);
    switch (item.kind) {
      case ItemKind::Rect:
        Fill(list, b, item, item.color);
        break;
      case ItemKind::Sprite:
        DrawSprite(list, b, item);
        break;
      case ItemKind::Text:
        DrawText(list, b, item.text, item.fontPixels, item.alignment, item.color);
        break;
      case ItemKind::Slider:
        DrawSlider(list, b, item);
        break;
      case ItemKind::InputField:
        DrawInputField(list, b, item, focused && item.source == focused);
        break;
      case ItemKind::Console:
        DrawConsole(list, b, item);
        break;
      case ItemKind::Loading:
        FilledRect(list, b, item.color);
        DrawText(list, b, item.text, item.fontPixels, item.alignment, engine::Color::White());
        break;
      case ItemKind::Joystick:
        DrawJoystick(list, item, screenHeight);
        break;
    }
  }
}

}  // namespace render
