/*
 * Shows the mission goal as a timed banner: OnCreate hides the text and effect, and Active starts
 * the Announce routine, which reveals both and schedules the object's removal.
 */
#include "game/mining/level_objective_panel.h"

#include <spdlog/fmt/fmt.h>

#include "engine/easing.h"
#include "engine/tweens.h"
#include "engine/world.h"
#include "game/session/game_manager.h"

namespace Sources {

void LevelObjectivePanel::OnCreate() {
  if (objectiveText) objectiveText->Owner().transform.SetLocalScale(engine::Vector3(0.0f));
  if (effect) effect->SetActive(false);
}

void LevelObjectivePanel::Active() { StartRoutine(Announce()); }

engine::Routine LevelObjectivePanel::Announce() {
  co_await engine::Seconds{0.5};
  if (effect) effect->SetActive(true);
  GameManager* gm = GameManager::Instance();
  // Without a GameManager the banner reads "COLLECT 0 GEMS".
  const int goal = gm ? gm->MissionGoal : 0;
  engine::World& world = GetWorld();
  if (objectiveText) {
    objectiveText->text = fmt::format("COLLECT {0} GEMS", goal);
    engine::Transform* text = &objectiveText->Owner().transform;
    world.Tweens().Scale(*text, engine::Vector3(1.0f), 0.3f).SetEase(engine::Ease::OutBack).OnComplete([&world, text] {
      world.Tweens().Scale(*text, engine::Vector3(0.8f), 0.5f).SetEase(engine::Ease::OutBack);
    });
  }
  // Counted from the end of the 0.5 s wait: the tweens take 0.3 + 0.5 s, leaving about 1.7 s at
  // scale 0.8.
  world.Destroy(&Owner(), 2.5f);
}

}  // namespace Sources
