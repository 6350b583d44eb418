#include "net/runner_stream.h"

#include <algorithm>

namespace net {

namespace {

bool SameContent(const wire::SnapshotFrame& a, const wire::SnapshotFrame& b) {
  return a.activeScene == b.activeScene && a.sceneSequence == b.sceneSequence && a.playerCount == b.playerCount &&
         a.open == b.open && a.visible == b.visible && a.objects == b.objects;
}

}  // namespace

void ClientStream::TakeInput(wire::Input& m, Tick hostTick, double maxBehind) {
  // A late or repeated message carries nothing new about the client's baselines.
  const bool newest = m.latestTick >= _newestInputMessage;
  _newestInputMessage = std::max(_newestInputMessage, m.latestTick);
  if (newest && m.ackedSnapshot > _ackedSnapshot) _ackedSnapshot = m.ackedSnapshot;
  if (newest && m.ackedSnapshot == 0 && _ackedSnapshot != 0) {
    // The client lost its baselines: the next snapshot goes out in full.
    _ackedSnapshot = 0;
    _ackedTicks.clear();
  }
  if (m.ackedSnapshot != 0 && !_sent.empty() && m.ackedSnapshot >= _sent.front()->tick) {
    auto at = std::lower_bound(_ackedTicks.begin(), _ackedTicks.end(), m.ackedSnapshot);
    if (at == _ackedTicks.end() || *at != m.ackedSnapshot) _ackedTicks.insert(at, m.ackedSnapshot);
  }
  for (size_t i = 0; i < m.inputs.size() && i < m.latestTick; ++i) {
    const Tick t = m.latestTick - static_cast<Tick>(i);
    if (t <= hostTick) break;  // too late for a tick already run
    // The lag is behind the message's latest tick, the moment drawn while all its inputs were made.
    // The client's view is never further back than the host measured it could be.
    const double claimed = std::max(0.0, m.viewLag / 256.0 - static_cast<double>(i));
    const double lag = std::min(claimed, static_cast<double>(t - hostTick) + maxBehind);
    _inputs.try_emplace(t, HeldInput{std::move(m.inputs[i]), lag});
    _newestInput = std::max(_newestInput, t);
  }
}

bool ClientStream::TakeTickInput(Tick tick, std::vector<uint8_t>& bytes) {
  auto it = _inputs.find(tick);
  const bool found = it != _inputs.end();
  if (found) {
    bytes = std::move(it->second.bytes);
    _viewLag = it->second.viewLag;
    _hasViewLag = true;
  }
  _inputs.erase(_inputs.begin(), _inputs.upper_bound(tick));
  return found;
}

bool ClientStream::ViewLag(double& lagTicks) const {
  if (_hasViewLag) lagTicks = _viewLag;
  return _hasViewLag;
}

Tick ClientStream::WidestGap(Tick least) const {
  Tick gap = least;
  for (size_t i = 1; i < _sent.size(); ++i) gap = std::max(gap, _sent[i]->tick - _sent[i - 1]->tick);
  return gap;
}

// Frames are looked up among those sent to this client, so skipped snapshots never push its
// acknowledged one out of reach.
const wire::SnapshotFrame* ClientStream::Sent(Tick tick) const {
  for (const auto& f : _sent)
    if (f->tick == tick) return f.get();
  return nullptr;
}

bool ClientStream::Encode(const std::shared_ptr<wire::SnapshotFrame>& frame, const Budget& budget,
                          std::vector<uint8_t>& bytes, bool& full) {
  if (!_sent.empty()) std::erase_if(_ackedTicks, [&](Tick t) { return t < _sent.front()->tick; });
  const wire::SnapshotFrame* baseline = _ackedSnapshot != 0 ? Sent(_ackedSnapshot) : nullptr;
  // The newest other acknowledged frame extrapolates the baseline's motion.
  const wire::SnapshotFrame* previous = nullptr;
  for (auto t = _ackedTicks.rbegin(); baseline && !previous && t != _ackedTicks.rend(); ++t)
    if (*t < baseline->tick) previous = Sent(*t);
  // Each client has a byte budget for its state stream; past it, snapshots are skipped until the
  // budget has refilled (larger deltas then, at a lower rate).
  const double rate = budget.bytesPerSecond;
  if (rate > 0) {
    _stateBudget = std::min(_stateBudget + rate * budget.refillSeconds, rate * 0.25);
    if (_stateBudget < 0) return false;
  }
  // Nothing new for this client: only an occasional snapshot keeps its clock and acks going.
  if (baseline && SameContent(*frame, *baseline) && frame->tick - _lastSent < std::max<Tick>(1, budget.idleInterval))
    return false;
  _lastSent = frame->tick;
  full = baseline == nullptr;
  bytes.clear();
  wire::EncodeSnapshot(*frame, baseline, previous, _newestInput, bytes);
  _stateBudget -= static_cast<double>(bytes.size());
  _sent.push_back(frame);
  while (_sent.size() > kKeptFrames) _sent.pop_front();
  return true;
}

}  // namespace net
