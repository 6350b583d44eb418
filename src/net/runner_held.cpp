/*
 * Queues raw messages a client cannot act on yet and hands them back in arrival order once the
 * welcome or their object has come. Both queues draw on one count and one byte total, so whatever
 * leaves a queue goes through Took, or the room for later messages would shrink. Despawned ids sit
 * in a list of their own, outside those limits.
 */
#include "net/runner_held.h"

#include <algorithm>

namespace net {

// Remembered despawns stay; they age out through ForgetOldDespawns.
void HeldMessages::Clear() {
  _untilWelcome.clear();
  _forObject.clear();
  _count = _bytes = 0;
}

bool HeldMessages::HoldUntilWelcome(std::span<const uint8_t> message) {
  if (!Fits(message.size())) return false;
  _untilWelcome.emplace_back(message.begin(), message.end());
  ++_count;
  _bytes += message.size();
  return true;
}

std::vector<std::vector<uint8_t>> HeldMessages::TakeUntilWelcome() {
  auto out = std::move(_untilWelcome);
  // A moved-from vector has no guaranteed content, so it is emptied before it is used again.
  _untilWelcome.clear();
  for (const auto& m : out) Took(m.size());
  return out;
}

bool HeldMessages::HoldForObject(NetId id, std::span<const uint8_t> message, double now) {
  if (!Fits(message.size())) return false;
  _forObject[id].push_back({std::vector<uint8_t>(message.begin(), message.end()), now});
  ++_count;
  _bytes += message.size();
  return true;
}

std::vector<std::vector<uint8_t>> HeldMessages::TakeForObject(NetId id) {
  std::vector<std::vector<uint8_t>> out;
  auto it = _forObject.find(id);
  if (it == _forObject.end()) return out;
  for (Held& h : it->second) {
    Took(h.bytes.size());
    out.push_back(std::move(h.bytes));
  }
  _forObject.erase(it);
  return out;
}

// Each queue has its oldest call in front, so the walk stops at the first one young enough: with
// `maxAge` 2 at time 4, a call from 1.0 goes and one from 2.5 stays. `dropped` runs in mid-walk
// and must not change this map.
void HeldMessages::Expire(double now, double maxAge, const std::function<void(NetId)>& dropped) {
  for (auto it = _forObject.begin(); it != _forObject.end();) {
    auto& queue = it->second;
    while (!queue.empty() && now - queue.front().since > maxAge) {
      Took(queue.front().bytes.size());
      queue.pop_front();
      dropped(it->first);
    }
    it = queue.empty() ? _forObject.erase(it) : std::next(it);
  }
}

bool HeldMessages::WasDespawned(NetId id) const {
  return std::any_of(_despawned.begin(), _despawned.end(), [&](const auto& d) { return d.first == id; });
}

void HeldMessages::ForgetOldDespawns(double now) {
  while (!_despawned.empty() && now - _despawned.front().second > kDespawnMemory) _despawned.pop_front();
}

}  // namespace net
