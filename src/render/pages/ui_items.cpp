/*
 * Walks the enabled screen-space canvases and flattens their objects into a list of UiItem, back
 * to front. CollectUi sorts the root canvases, and a Collector visits each tree, parents before
 * children, carrying down the scales from above. A component of a known type becomes an item with
 * its final rectangle, colour and text. HitTest reads the list backward, so a press goes to the
 * topmost hittable item. Items point at live components, so the list must not be used after those
 * are gone.
 */
#include "render/pages/ui_items.h"

#include <algorithm>
#include <cmath>

#include "engine/joystick.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/log_console_panel.h"

namespace render {
namespace {

engine::Color Dimmed(engine::Color c, float by = 0.5f) { return {c.r * by, c.g * by, c.b * by, c.a}; }

// Per-axis scale and offset: what the transforms' scales above an element do to its rectangle.
struct Affine {
  engine::Vector2 scale{1.0f};
  engine::Vector2 offset{0.0f};
  engine::Vector2 Apply(engine::Vector2 p) const { return p * scale + offset; }
  engine::Rect Apply(const engine::Rect& r) const {
    // A negative scale swaps the corners: x from 10 to 30 scaled by -1 runs from -30 to -10, and
    // min and abs still give a width of 20.
    const engine::Vector2 a = Apply(r.Min()), b = Apply(r.Max());
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
  }
  // Then scaling by `s` about `pivot` (in the untransformed layout).
  Affine About(engine::Vector2 pivot, engine::Vector2 s) const {
    // p -> pivot + (p - pivot) * s, then this.
    return {scale * s, offset + (pivot - pivot * s) * scale};
  }
};

// One Collector serves all root canvases of a call and appends to the caller's list; it holds both
// vectors by reference, so they must outlive it.
class Collector {
 public:
  Collector(float width, float height, const std::vector<const engine::Selectable*>& pressed, std::vector<UiItem>& out)
      : _width(width), _height(height), _pressed(pressed), _out(out) {}

  void Canvas(const engine::Canvas& canvas) {
    // Set before Visit, which sizes text by it.
    _scale = canvas.ScaleFactor(_width, _height);
    // The canvas object's own scale is its placement in the world, not a look of its elements.
    Visit(canvas.Owner(), Affine{}, true);
  }

 private:
  void Visit(const engine::SceneObject& o, Affine parent, bool isCanvas = false) {
    if (!o.ActiveInHierarchy() || o.IsDestroying()) return;
    // A disabled nested canvas hides what is under it.
    if (const auto* nested = o.Get<engine::Canvas>(); nested && !nested->Enabled()) return;
    const auto* rect = o.Get<engine::UIRect>();
    // An object without a rectangle of its own counts as the full screen, so its children are
    // still visited and drawn.
    const engine::Rect layout = rect ? rect->ScreenRect(_width, _height) : engine::Rect{0, 0, _width, _height};
    Affine affine = parent;
    if (!isCanvas) {
      // Scale tweens (pop-ins, shrinking messages) scale the element and its children about its pivot.
      const engine::Vector3 s = o.transform.LocalScale();
      // The pivot is a fraction of the size: a 200 by 100 layout at (100, 100) with pivot (0.5,
      // 0.5) scales about (200, 150). With no scale above it, a scale of 0.5 then takes a point at
      // x 240 to 220.
      const engine::Vector2 pivot = rect ? layout.Min() + layout.Size() * rect->pivot : layout.Center();
      if (s.x != 1.0f || s.y != 1.0f) affine = parent.About(pivot, {s.x, s.y});
    }
    const engine::Rect screen = affine.Apply(layout);
    // Font size follows the vertical scale only; abs keeps it positive for a mirrored element.
    const float textScale = _scale * std::abs(affine.scale.y);
    const auto* selectable = o.Get<engine::Selectable>();
    // Looks only at this object, so the label child of a disabled button is not dimmed here.
    const bool interactable = !selectable || selectable->IsInteractable();
    const bool held =
        selectable && std::find(_pressed.begin(), _pressed.end(), selectable) != _pressed.end() && interactable;
    const bool blocks = engine::CanvasGroup::BlocksRaycastsAt(o);

    for (const auto& owned : o.Components()) {
      const engine::Component* c = owned.get();
      if (!c->Enabled()) continue;
      UiItem item;
      item.rect = screen;
      item.source = c;
      item.interactable = interactable;
      if (const auto* loading = dynamic_cast<const Game::UI::LoadingCanvas*>(c)) {
        // Skips this component only; the children are still walked.
        if (!loading->IsShown()) continue;
        item.kind = ItemKind::Loading;
        // Covers the whole screen whatever the object's layout, and being hittable it stops
        // presses from reaching what lies under it.
        item.rect = {0.0f, 0.0f, _width, _height};
        item.color = {0.04f, 0.05f, 0.08f, 1.0f};
        item.text = "Loading...";
        item.fontPixels = 32.0f * textScale;
        item.alignment = engine::TextAnchor::MiddleCenter;
        item.hittable = true;
      } else if (const auto* image = dynamic_cast<const engine::Image*>(c)) {
        item.kind = image->sprite.empty() ? ItemKind::Rect : ItemKind::Sprite;
        item.color = !interactable ? Dimmed(image->EffectiveColor())
                     : held        ? Dimmed(image->EffectiveColor(), 0.8f)
                                   : image->EffectiveColor();
        item.fill = image->FillAmount();
        item.fillMethod = image->fillMethod;
        item.preserveAspect = image->preserveAspect;
        item.text = image->sprite;
        item.hittable = image->raycastTarget && blocks;
      } else if (const auto* text = dynamic_cast<const engine::Text*>(c)) {
        // A field's own label: the field draws its text itself.
        if (o.Parent() && o.Parent()->Get<engine::InputField>()) continue;
        item.kind = ItemKind::Text;
        item.color = text->EffectiveColor();
        item.text = text->text;
        item.fontPixels = static_cast<float>(text->fontSize) * textScale;
        item.alignment = text->alignment;
        item.hittable = text->raycastTarget && blocks;
      } else if (const auto* slider = dynamic_cast<const engine::Slider*>(c)) {
        item.kind = ItemKind::Slider;
        item.value = slider->NormalizedValue();
        // Only alpha matters to the slider's drawing, which brings its own colours.
        item.color.a = engine::CanvasGroup::AlphaAt(o);
        item.hittable = blocks;
      } else if (const auto* field = dynamic_cast<const engine::InputField*>(c)) {
        item.kind = ItemKind::InputField;
        item.text = field->Text();
        // A field with an image of its own is framed by it.
        item.fill = o.Get<engine::Image>() ? 0.0f : 1.0f;
        item.color.a = engine::CanvasGroup::AlphaAt(o);
        // Half the field's height but at least 12: a field 60 high gets 30, one 20 high gets 12.
        item.fontPixels = std::max(12.0f, screen.height * 0.5f);
        item.alignment = engine::TextAnchor::MiddleLeft;
        item.hittable = blocks;
      } else if (const auto* console = dynamic_cast<const Game::UI::LogConsolePanel*>(c)) {
        if (!console->IsRevealed() || !console->Console()) continue;
        item.kind = ItemKind::Console;
        item.color.a = engine::CanvasGroup::AlphaAt(o);
        item.fontPixels = 14.0f * textScale;
      } else if (const auto* stick = dynamic_cast<const engine::OnScreenJoystick*>(c)) {
        // Shown while held, or always at its place when it does not float.
        if (!stick->Pressed() && stick->floating) continue;
        item.kind = ItemKind::Joystick;
        const engine::Vector2 centre = stick->ActiveCentre();
        // Built from the stick's own centre and range, not from the layout: centre (200, 200) with
        // range 100 gives a 200 by 200 square from (100, 100).
        item.rect = {centre.x - stick->handleRange, centre.y - stick->handleRange, stick->handleRange * 2.0f,
                     stick->handleRange * 2.0f};
        item.handle = stick->HandlePosition();
        item.color.a = engine::CanvasGroup::AlphaAt(o);
      } else {
        // Components of other types make no item, so a new drawable type needs its own branch
        // above.
        continue;
      }
      _out.push_back(std::move(item));
    }
    // Children come after their parent's items and so lie over them, later siblings on top.
    for (const engine::Transform* child : o.transform.Children()) Visit(child->Owner(), affine);
  }

  float _width, _height;
  const std::vector<const engine::Selectable*>& _pressed;
  float _scale = 1.0f;
  std::vector<UiItem>& _out;
};

}  // namespace

std::vector<UiItem> CollectUi(engine::World& world, float screenWidth, float screenHeight,
                              const std::vector<const engine::Selectable*>& pressed) {
  std::vector<const engine::Canvas*> roots;
  for (const engine::Canvas* canvas : world.FindAll<engine::Canvas>()) {
    if (!canvas->IsScreenSpace() || canvas->Owner().IsDestroying()) continue;
    const engine::SceneObject* parent = canvas->Owner().Parent();
    // A nested canvas is drawn within its parent's walk.
    if (parent && parent->GetInParent<engine::Canvas>()) continue;
    // The loading screen draws only while its canvas is enabled; other disabled canvases draw nothing.
    if (!canvas->Enabled()) continue;
    roots.push_back(canvas);
  }
  // A higher sortingOrder is drawn later, on top. The stable sort keeps canvases of equal order in
  // the order they were found.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const engine::Canvas* a, const engine::Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  std::vector<UiItem> items;
  Collector collector(screenWidth, screenHeight, pressed, items);
  for (const engine::Canvas* canvas : roots) collector.Canvas(*canvas);
  return items;
}

// The result points into the given list, so it is valid only while that vector lives unchanged.
const UiItem* HitTest(const std::vector<UiItem>& items, engine::Vector2 point) {
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->hittable && it->rect.Contains(point)) return &*it;
  return nullptr;
}

}  // namespace render
