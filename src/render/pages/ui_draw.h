#pragma once
// The collected UI items as ImGui draw commands. Sprites are drawn as generated placeholders: a
// colour and the initials of the sprite's last name part.

#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "render/pages/ui_items.h"

struct ImDrawList;

namespace engine {
class InputField;
}

namespace render {

void DrawUiItems(ImDrawList& list, const std::vector<UiItem>& items, float screenHeight,
                 const engine::InputField* focused);

// The placeholder's colour and letters for a sprite name ("Skills/Icons/MultipleShoot": a colour of its
// own and "MS").
engine::Color PlaceholderColor(std::string_view sprite);
std::string PlaceholderInitials(std::string_view sprite);

}  // namespace render
