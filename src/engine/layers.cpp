/*
 * Maps layer names to indices and back by a linear search of one small table, so both directions
 * agree.
 */
#include "engine/layers.h"

#include <array>
#include <utility>

namespace engine {

namespace {
constexpr std::array<std::pair<std::string_view, int>, 6> kNamed{{
    {"Default", layers::Default},
    {"Player", layers::Player},
    {"Monster", layers::Monster},
    {"CameraObstacle", layers::CameraObstacle},
    {"Ground", layers::Ground},
    {"Pickup", layers::Pickup},
}};
}  // namespace

std::optional<int> NameToLayer(std::string_view name) {
  for (const auto& [n, index] : kNamed) {
    if (n == name) return index;
  }
  return std::nullopt;
}

// An index without a name gives an empty view; the others point at string literals and stay valid.
std::string_view LayerToName(int layer) {
  for (const auto& [n, index] : kNamed) {
    if (index == layer) return n;
  }
  return {};
}

}  // namespace engine
