#pragma once
// A client's side of the snapshot stream: the frames it decoded (the baselines of the deltas to come),
// the newest one and what it acknowledges, the host's acknowledgement of its input, and the objects
// of those frames it refused to make.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "net/types.h"

namespace net {
namespace wire {
struct ObjectState;
struct SnapshotFrame;
}  // namespace wire

class ReceivedFrames {
 public:
  static constexpr size_t kKeptFrames = 64;

  enum class Verdict { Take, Old, FromTheFuture };

  // The frames go; what this peer last took stays.
  void DropFrames() { _frames.clear(); }
  void Welcomed(Tick hostTick, double now);
  // Whether a snapshot of `tick` arriving at `now` can be taken: snapshots are sequenced, and the
  // host runs no faster than real time.
  Verdict Check(Tick tick, double now, double tickRate) const;
  const wire::SnapshotFrame* Held(Tick tick) const;
  // This peer's copies of these frames are not the host's: they are forgotten, and a full snapshot
  // asked for.
  void Mismatched(const wire::SnapshotFrame* baseline, const wire::SnapshotFrame* previous);
  void Add(std::shared_ptr<wire::SnapshotFrame> frame, Tick inputAck, bool full);

  bool Empty() const { return _frames.empty(); }
  const std::shared_ptr<wire::SnapshotFrame>& Newest() const { return _frames.back(); }
  Tick Latest() const { return _latest; }
  // What the next input message acknowledges: 0 asks for a full snapshot.
  Tick Acknowledged() const { return _needFull ? 0 : _latest; }
  Tick HostInputAck() const { return _hostInputAck; }

 private:
  std::deque<std::shared_ptr<wire::SnapshotFrame>> _frames;  // newest last
  Tick _latest = 0;
  Tick _welcomeTick = 0;
  double _welcomeAt = 0.0;
  bool _needFull = false;
  Tick _hostInputAck = 0;
};

// Objects of a snapshot a client could not make: the same id, template and size are refused again
// while the host keeps them, and a template found to make no network object is never made again.
class SpawnRefusals {
 public:
  void Clear() { *this = {}; }
  bool Refused(const wire::ObjectState& state) const;
  void Refuse(const wire::ObjectState& state);
  bool NotNetworkTemplate(std::string_view name) const { return _notNetwork.contains(name); }
  void MarkNotNetworkTemplate(const std::string& name) { _notNetwork.insert(name); }
  // Forgets the refusals of objects the frame no longer has.
  void KeepOnly(const wire::SnapshotFrame& frame);

 private:
  std::map<NetId, std::string> _ids;
  std::set<std::string, std::less<>> _notNetwork;
};

}  // namespace net
