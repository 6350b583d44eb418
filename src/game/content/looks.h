#pragma once
// How things look, as authored in content/looks.json: per look name a shape, size, offset and
// colour (meshes), or a figure, radius and colour (line figures), or a burst. Templates add views
// by look name; nothing of a look's size or colour is in code.

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/component.h"
#include "engine/view.h"

namespace engine {
class SceneObject;
class World;
}  // namespace engine

namespace Sources {

// Reads the file into this world's looks. False (message logged, in `error`) on a fault.
bool LoadLooksFile(engine::World& world, const std::filesystem::path& file, std::string& error);

// Adds a view of the named look to `object`. A name the world has no look for (or a world that
// loaded none, as in tests) gets a plain white view of the kind asked for, logged once per name.
engine::MeshView& AddMeshLook(engine::SceneObject& object, std::string_view look);
engine::LineView& AddLineLook(engine::SceneObject& object, std::string_view look);
engine::ParticleBurst& AddBurstLook(engine::SceneObject& object, std::string_view look);

// An effect object that plays its burst once and removes itself when the burst is over.
class OneShotBurst : public engine::Component {
 public:
  void OnStart() override;
};

// Registers `name` as a template of a one-shot effect with the burst look of the same name (the
// hit particle, the skill pick-ups, explosions).
void RegisterBurstEffectTemplate(engine::World& world, const char* name);

// Gives an existing view the named look (shape, size, offset, colour). A look the world does not
// have only renames the view (logged once per name) and returns false.
bool ApplyMeshLook(engine::MeshView& view, std::string_view look);

// The colour of a look (mesh, line or burst), white when unknown; for tests and the renderer.
engine::Color LookColor(const engine::World& world, std::string_view look);

}  // namespace Sources
