#include "engine/physics/collider.h"

namespace engine {

Collider::~Collider() = default;

}  // namespace engine
