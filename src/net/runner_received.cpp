/*
 * Tracks which snapshots a client has taken and which of their objects it refused to make. Check
 * judges a tick by the newest one taken and by the clock set in Welcomed, but changes nothing. Add
 * does not compare ticks itself, so Check has to come first or _latest could move backwards.
 */
#include "net/runner_received.h"

#include <fmt/format.h>

#include <algorithm>

#include "net/wire.h"

namespace net {

namespace {

// The word count is part of the key, so an object whose size changes under the same id is no
// longer refused.
std::string RefusedKey(const wire::ObjectState& s) { return fmt::format("{}/{}", s.templateName, s.words.size()); }

bool FrameHas(const wire::SnapshotFrame& frame, NetId id) {
  auto it = std::lower_bound(frame.objects.begin(), frame.objects.end(), id,
                             [](const wire::ObjectState& s, NetId v) { return s.id < v; });
  return it != frame.objects.end() && it->id == id;
}

}  // namespace

void ReceivedFrames::Welcomed(Tick hostTick, double now) {
  _welcomeTick = hostTick;
  _welcomeAt = now;
}

// Welcomed at tick 1000, 2 seconds ago, at 60 ticks a second: ticks up to 1000 + 120 + 60 = 1180
// are taken.
ReceivedFrames::Verdict ReceivedFrames::Check(Tick tick, double now, double tickRate) const {
  if (tick <= _latest) return Verdict::Old;
  // A tick beyond the welcome's tick plus the time since (and a second's slack for the welcome's own
  // latency) is corrupt, and taking it would hold back every real snapshot after it.
  if (tick > _welcomeTick + static_cast<Tick>((now - _welcomeAt) * tickRate) + static_cast<Tick>(tickRate))
    return Verdict::FromTheFuture;
  return Verdict::Take;
}

const wire::SnapshotFrame* ReceivedFrames::Held(Tick tick) const {
  for (const auto& f : _frames)
    if (f->tick == tick) return f.get();
  return nullptr;
}

void ReceivedFrames::Mismatched(const wire::SnapshotFrame* baseline, const wire::SnapshotFrame* previous) {
  std::erase_if(_frames, [&](const auto& f) { return f.get() == baseline || f.get() == previous; });
  // Acknowledged now returns 0 until Add gets a full frame. _latest stays, so older snapshots are
  // still turned down.
  _needFull = true;
}

void ReceivedFrames::Add(std::shared_ptr<wire::SnapshotFrame> frame, Tick inputAck, bool full) {
  if (full) _needFull = false;
  _latest = frame->tick;
  _hostInputAck = std::max(_hostInputAck, inputAck);
  _frames.push_back(std::move(frame));
  while (_frames.size() > kKeptFrames) _frames.pop_front();
}

bool SpawnRefusals::Refused(const wire::ObjectState& state) const {
  auto it = _ids.find(state.id);
  return it != _ids.end() && it->second == RefusedKey(state);
}

void SpawnRefusals::Refuse(const wire::ObjectState& state) { _ids[state.id] = RefusedKey(state); }

void SpawnRefusals::KeepOnly(const wire::SnapshotFrame& frame) {
  // An id that leaves the frame and comes back later is tried afresh.
  std::erase_if(_ids, [&](const auto& entry) { return !FrameHas(frame, entry.first); });
}

}  // namespace net
