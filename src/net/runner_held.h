#pragma once
// What a client holds back: messages that came before the welcome, and remote calls that came before
// their object (each kept as it arrived, and bounded together in count and bytes), and the ids of
// objects despawned a moment ago, whose late calls are dropped rather than held.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "net/types.h"

namespace net {

class HeldMessages {
 public:
  static constexpr size_t kMaxMessages = 512;
  static constexpr size_t kMaxBytes = 512 * 1024;
  static constexpr double kDespawnMemory = 10.0;  // seconds despawned ids are remembered

  void Clear();

  // False, holding nothing, when the message does not fit.
  bool HoldUntilWelcome(std::span<const uint8_t> message);
  std::vector<std::vector<uint8_t>> TakeUntilWelcome();

  bool HoldForObject(NetId id, std::span<const uint8_t> message, double now);
  std::vector<std::vector<uint8_t>> TakeForObject(NetId id);
  // Drops the calls held longer than `maxAge`, telling `dropped` each one's object.
  void Expire(double now, double maxAge, const std::function<void(NetId)>& dropped);

  void Despawned(NetId id, double now) { _despawned.emplace_back(id, now); }
  bool WasDespawned(NetId id) const;
  void ForgetOldDespawns(double now);

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    double since = 0.0;
  };
  bool Fits(size_t bytes) const { return _count < kMaxMessages && _bytes + bytes <= kMaxBytes; }
  void Took(size_t bytes) {
    --_count;
    _bytes -= bytes;
  }

  std::vector<std::vector<uint8_t>> _untilWelcome;
  std::map<NetId, std::deque<Held>> _forObject;
  std::deque<std::pair<NetId, double>> _despawned;
  size_t _count = 0;
  size_t _bytes = 0;
};

}  // namespace net
