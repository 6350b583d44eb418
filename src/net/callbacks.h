#pragma once
// The runner's callbacks. A target overrides the ones it cares about; every default does nothing.

#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "net/types.h"

namespace net {

class SessionRunner;

// The largest tick input record the wire carries.
inline constexpr size_t kMaxInputRecordBytes = 64;

// What the input callback fills for the coming tick.
class NetworkInput {
 public:
  template <class T>
  void Set(const T& record) {
    static_assert(std::is_trivially_copyable_v<T>, "tick input records are plain data");
    static_assert(sizeof(T) <= kMaxInputRecordBytes, "tick input records are small");
    _bytes.resize(sizeof(T));
    std::memcpy(_bytes.data(), &record, sizeof(T));
    _set = true;
  }
  template <class T>
  bool TryGet(T& out) const {
    if (!_set || _bytes.size() != sizeof(T)) return false;
    std::memcpy(&out, _bytes.data(), sizeof(T));
    return true;
  }
  bool IsSet() const { return _set; }
  const std::vector<uint8_t>& Bytes() const { return _bytes; }
  void Clear() {
    _bytes.clear();
    _set = false;
  }

 private:
  std::vector<uint8_t> _bytes;
  bool _set = false;
};

// A client asking to join; the host's callbacks may refuse it.
class ConnectRequest {
 public:
  explicit ConnectRequest(PlayerSlot slot) : _slot(slot) {}
  PlayerSlot Slot() const { return _slot; }
  void Accept() { _refused = false; }
  void Refuse() { _refused = true; }
  bool Refused() const { return _refused; }

 private:
  PlayerSlot _slot;
  bool _refused = false;
};

struct SessionInfo {
  std::string name;
  std::map<std::string, int32_t> properties;
  int32_t playerCount = 0;
  int32_t maxPlayers = 0;
  bool isOpen = true;
  bool isVisible = true;
  bool IsValid() const { return !name.empty(); }
  // "name (players/max)"
  std::string ToString() const;
};

struct SimulationMessage {
  PlayerSlot sender;
  std::vector<uint8_t> data;
};

class SessionCallbacks {
 public:
  virtual ~SessionCallbacks() = default;
  virtual void OnPlayerJoined(SessionRunner& /*runner*/, PlayerSlot /*player*/) {}
  virtual void OnPlayerLeft(SessionRunner& /*runner*/, PlayerSlot /*player*/) {}
  virtual void OnInput(SessionRunner& /*runner*/, NetworkInput& /*input*/) {}
  virtual void OnInputMissing(SessionRunner& /*runner*/, PlayerSlot /*player*/, NetworkInput& /*input*/) {}
  virtual void OnShutdown(SessionRunner& /*runner*/, ShutdownReason /*reason*/) {}
  virtual void OnConnectedToServer(SessionRunner& /*runner*/) {}
  virtual void OnDisconnectedFromServer(SessionRunner& /*runner*/) {}
  virtual void OnConnectRequest(SessionRunner& /*runner*/, ConnectRequest& /*request*/,
                                std::span<const uint8_t> /*token*/) {}
  virtual void OnConnectFailed(SessionRunner& /*runner*/, ConnectFailReason /*reason*/) {}
  virtual void OnUserSimulationMessage(SessionRunner& /*runner*/, const SimulationMessage& /*message*/) {}
  virtual void OnSessionListUpdated(SessionRunner& /*runner*/, const std::vector<SessionInfo>& /*sessions*/) {}
  virtual void OnCustomAuthenticationResponse(SessionRunner& /*runner*/,
                                              const std::map<std::string, std::string>& /*data*/) {}
  virtual void OnReliableDataReceived(SessionRunner& /*runner*/, PlayerSlot /*player*/,
                                      std::span<const uint8_t> /*data*/) {}
  virtual void OnSceneLoadStart(SessionRunner& /*runner*/) {}
  virtual void OnSceneLoadDone(SessionRunner& /*runner*/) {}
};

}  // namespace net
