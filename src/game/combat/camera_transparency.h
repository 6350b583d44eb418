#pragma once
// The camera's see-through logic: level geometry on the "CameraObstacle" layer between the camera
// and the local player is faded, and shown again as soon as it no longer blocks the view.

#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"

namespace Sources {

class CameraTransparency : public engine::Component {
 public:
  // What is left of a faded obstacle's opacity.
  float fadedAlpha = 0.25f;

  // The obstacles faded after the last frame.
  const std::vector<engine::Ref<engine::SceneObject>>& Obstructions() const { return _obstructions; }

  void OnLateUpdate() override;
  void OnDisabled() override;

 private:
  void Restore();

  std::vector<engine::Ref<engine::SceneObject>> _obstructions;
};

}  // namespace Sources
