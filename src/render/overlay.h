#pragma once
// What is drawn over the world before the pages: the players' world-space HUDs (name, health bar,
// ore count), off-screen target markers and the damage flash. Runs inside the ImGui frame.

namespace engine {
class World;
}

namespace render {

void DrawWorldOverlays(engine::World& world, int width, int height);

}  // namespace render
