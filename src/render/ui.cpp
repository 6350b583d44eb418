#include "render/ui.h"

#include <SDL.h>

namespace render {

void DrawUi(engine::World&) {}

void HandleUiEvent(const SDL_Event&, engine::World&) {}

}  // namespace render
