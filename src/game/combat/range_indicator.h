#pragma once
// The ring on the ground around the local player that shows its attack range.

#include <vector>

#include "engine/component.h"
#include "engine/math.h"

namespace Sources {

class RangeIndicator : public engine::Component {
 public:
  int segments = 16;
  float height = 0.1f;
  float range = 0.0f;  // editor; used when not the player's range
  bool isPlayerRange = true;

  // The ring's points in the object's local space: segments + 1, the last equal to the first.
  void CreatePoints();
  const std::vector<engine::Vector3>& Points() const { return _points; }
  float Radius() const { return _radius; }

  void OnStart() override;
  void OnUpdate() override;

 private:
  void Build();

  bool _waitingForSettings = false;
  float _radius = 0.0f;
  std::vector<engine::Vector3> _points;
};

}  // namespace Sources
