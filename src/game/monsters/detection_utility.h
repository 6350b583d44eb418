#pragma once
// Whether a world position is on screen, as the point where the line of sight to it crosses a
// camera-facing canvas, pulled onto the canvas rectangle when it is not.

#include <utility>

#include "engine/math.h"

namespace engine {
class Camera;
class Canvas;
class Transform;
}  // namespace engine

namespace Sources::Monster {

class DetectionUtility {
 public:
  // (inside, the point on the canvas) for the object at `transform` seen through `camera`.
  static std::pair<bool, engine::Vector3> CheckVisionPosition(const engine::Transform& transform,
                                                              const engine::Camera& camera,
                                                              const engine::Canvas& canvas, float offset);
  // `targetPosition` pulled within the canvas rectangle (its x and z edges in by `offset`); `isInside`
  // tells whether it already was.
  static engine::Vector3 Clamp(const engine::Vector3& targetPosition, const engine::Canvas& canvas, float offset,
                               bool& isInside);
};

}  // namespace Sources::Monster
