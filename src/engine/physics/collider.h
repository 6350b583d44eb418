#pragma once
// A collider's shape and trigger flag. The physics scene reads these to build its bodies and reports
// contacts back through the owning object's contact calls.

#include "engine/component.h"
#include "engine/math.h"

namespace engine {

enum class ColliderShape { Box, Sphere, Capsule };

class Collider : public Component {
 public:
  Collider() = default;
  ~Collider() override;

  ColliderShape shape = ColliderShape::Box;
  // A trigger reports enter/stay/exit contacts and blocks nothing.
  bool isTrigger = false;
  // Offset from the object's origin, in local space.
  Vector3 center{0.0f, 0.0f, 0.0f};
  // Box edge lengths.
  Vector3 size{1.0f, 1.0f, 1.0f};
  // Sphere and capsule.
  float radius = 0.5f;
  // Capsule, end to end along the local y axis.
  float height = 2.0f;
};

}  // namespace engine
