#pragma once
// The banner announcing the goal at the start of the level; it removes itself.

#include "engine/async.h"
#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace Sources {

class LevelObjectivePanel : public engine::Component {
 public:
  engine::Ref<engine::Text> objectiveText;  // editor
  engine::Ref<engine::SceneObject> effect;  // editor

  // Returns at once; the banner shows 0.5 s later and the panel is gone about 3 s later.
  void Active();

  void OnCreate() override;

 private:
  engine::Routine Announce();
};

}  // namespace Sources
