#include "game/ui/ui_builder.h"

#include "engine/world.h"

namespace Game::UI {

void RegisterUiTemplates(engine::World&) {}
bool LoadUiContent(engine::World&, const std::filesystem::path&, std::string&) { return true; }
engine::SceneObject& BuildPages(engine::World& world, engine::SceneObject& canvas) {
  return world.CreateObject("Pages", &canvas);
}

}  // namespace Game::UI
