#pragma once
// Named collision layers. A layer is an index 0..31; a mask has one bit per layer.

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

using LayerMask = std::uint32_t;

namespace layers {
inline constexpr int Default = 0;
inline constexpr int Player = 8;
inline constexpr int Monster = 9;
inline constexpr int CameraObstacle = 10;
inline constexpr int Ground = 11;
// Loose things lying on the floor (ingots): movers and queries of the other layers pass through them.
inline constexpr int Pickup = 12;
}  // namespace layers

inline constexpr LayerMask AllLayers = 0xFFFFFFFFu;

constexpr LayerMask MaskOf(int layer) { return (layer >= 0 && layer < 32) ? (LayerMask{1} << layer) : 0u; }

// The index of a named layer ("Default", "Player", "Monster", "CameraObstacle", "Ground", "Pickup").
std::optional<int> NameToLayer(std::string_view name);
std::string_view LayerToName(int layer);

}  // namespace engine
