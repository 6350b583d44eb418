#pragma once
// The tick input record: a unit direction on the ground plane, or zero.

#include "engine/math.h"

namespace Sources::Network {

struct NetworkInputData {
  engine::Vector3 direction{0.0f};
};

}  // namespace Sources::Network
