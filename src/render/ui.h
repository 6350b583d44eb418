#pragma once
// The pages, overlays and on-screen controls of a world's UI model, drawn with Dear ImGui inside the
// window's frame, and the window's events turned into clicks, typing and joystick input.

union SDL_Event;

namespace engine {
class World;
}

namespace render {

// Draws every screen canvas of the world at its layout, scaled to the current ImGui display. Call
// between ImGui::NewFrame and ImGui::Render.
void DrawUi(engine::World& world);

// One window event: mouse, touch, keys and text into the UI model and the joystick.
void HandleUiEvent(const SDL_Event& event, engine::World& world);

}  // namespace render
