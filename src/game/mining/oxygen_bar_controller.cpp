/*
 * Subtracts each frame's time from a value loaded at start and compares it with the total, which
 * is read from the settings each frame: 30 left of 120 fills a quarter.
 */
#include "game/mining/oxygen_bar_controller.h"

#include "engine/world.h"
#include "game/session/game_manager.h"

namespace Sources {

void OxygenBarController::OnStart() { _currentValue = GameManager::Settings().oxygenTime; }

void OxygenBarController::OnUpdate() {
  _currentValue -= GetWorld().Time().DeltaTime();
  const float total = GameManager::Settings().oxygenTime;
  if (barImage) barImage->SetFillAmount(total > 0.0f ? _currentValue / total : 0.0f);
  if (_currentValue <= 0.0f) {
    if (GameManager* gm = GameManager::Instance()) gm->EndMatch();
    // Stops the updates, so EndMatch is not called again on later frames.
    SetEnabled(false);
  }
}

}  // namespace Sources
