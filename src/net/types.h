#pragma once
// Small shared types of the networked-simulation layer.

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// A peer of a session: the host is 0, clients 1, 2, … in join order.
struct PlayerSlot {
  int32_t id = -1;
  constexpr PlayerSlot() = default;
  constexpr explicit PlayerSlot(int32_t i) : id(i) {}
  constexpr bool IsValid() const { return id >= 0; }
  static constexpr PlayerSlot None() { return PlayerSlot{}; }
  static constexpr PlayerSlot Host() { return PlayerSlot{0}; }
  friend constexpr bool operator==(PlayerSlot, PlayerSlot) = default;
  friend constexpr auto operator<=>(PlayerSlot, PlayerSlot) = default;
};

// Identifies a network object on every peer. Objects placed in a scene carry the scene bit.
using NetId = uint32_t;
inline constexpr NetId kNoNetId = 0;
inline constexpr NetId kSceneIdBit = 0x80000000u;
inline constexpr bool IsSceneId(NetId id) { return (id & kSceneIdBit) != 0; }
// A scene id holds the build index in 15 bits and the object's order in the scene in 16.
inline constexpr int kMaxSceneBuildIndex = 0x7FFF;
inline constexpr uint32_t kMaxSceneObjectOrder = 0xFFFFu;
// The id of the `order`-th network object of the scene with build index `buildIndex`; kNoNetId when
// either does not fit its bits (cutting them would give the id of another object).
inline constexpr NetId SceneObjectId(int buildIndex, uint32_t order) {
  if (buildIndex < 0 || buildIndex > kMaxSceneBuildIndex || order > kMaxSceneObjectOrder) return kNoNetId;
  return kSceneIdBit | (static_cast<uint32_t>(buildIndex) << 16) | order;
}

using Tick = uint32_t;

// Channels every transport carries.
enum class Channel : uint8_t {
  Control = 0,  // reliable, ordered: handshake, scene and session messages
  State = 1,    // unreliable: snapshots and tick input
  Rpc = 2,      // reliable, ordered: remote calls and reliable data
};
inline constexpr int kChannelCount = 3;
inline constexpr bool IsReliable(Channel c) { return c != Channel::State; }

// Why a runner shut down. The first five codes are fixed; the game adds its own from 100.
enum class ShutdownReason : int32_t {
  Ok = 0,
  Error = 1,
  IncompatibleConfiguration = 2,
  ServerInRoom = 3,
  DisconnectedByPluginLogic = 4,
  GameNotFound = 5,
  GameIsFull = 6,
  ConnectionRefused = 7,
  ConnectionTimeout = 8,
  GameClosed = 9,
  HostLeft = 10,
  InvalidArguments = 11,
  ProtocolMismatch = 12,
};

// The reason's name ("Ok", "GameNotFound", …); unknown codes read "ShutdownReason(<code>)".
std::string ShutdownReasonName(ShutdownReason reason);

// Why a client's connection attempt failed.
enum class ConnectFailReason : int32_t {
  None = 0,
  Refused = 1,
  Timeout = 2,
  ServerFull = 3,
  IncompatibleVersion = 4,
  NoHost = 5,
};
std::string_view ConnectFailReasonName(ConnectFailReason reason);

}  // namespace net
