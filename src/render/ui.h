#pragma once
// The UI drawn over the world inside the window's Dear ImGui frame, and the window's input into the
// game. Called by render::Window only.

union SDL_Event;

namespace engine {
class World;
}

namespace render {

// Draws the pages; runs between ImGui::NewFrame and ImGui::Render.
void DrawUi(engine::World& world);
// Receives every SDL event the window polls, after ImGui has seen it.
void HandleUiEvent(const SDL_Event& event, engine::World& world);

}  // namespace render
