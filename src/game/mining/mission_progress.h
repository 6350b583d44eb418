#pragma once
// The mission goal and the players' collected total over it.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/tweens.h"
#include "engine/ui.h"

namespace Sources {

class MissionProgress : public engine::Component {
 public:
  engine::Ref<engine::Slider> progressBar;  // editor
  engine::Ref<engine::Text> goalText;       // editor

  static MissionProgress* Instance();
  // Sets the goal from the veins' ore and shows the progress.
  void Active();
  void UpdateUI();

  void OnCreate() override;
  void OnStart() override;

 private:
  engine::Tween _barTween;
};

}  // namespace Sources
