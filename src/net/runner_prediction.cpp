/*
 * Keeps a client's own inputs by tick and hides the jumps that corrections cause. Corrected stores
 * how far the drawn pose lies from the new true one, Draw adds the fading rest of that to the
 * transforms, and Restore puts the true poses back. Restore has to come between two Draws, or the
 * second would save a displaced pose as the truth.
 */
#include "net/runner_prediction.h"

#include <algorithm>

#include "engine/transform.h"
#include "net/net_object.h"

namespace net {

void Prediction::Clear() {
  _smoothing.clear();
  _inputs.clear();
}

const std::vector<uint8_t>* Prediction::InputAt(Tick tick) const {
  auto it = _inputs.find(tick);
  return it == _inputs.end() ? nullptr : &it->second;
}

// With inputs at 10, 9 and 7, asking for 4 from tick 10 gives those of 10 and 9. An empty input
// ends the run like a gap, and `i < tick` stops it at tick 1.
std::vector<std::vector<uint8_t>> Prediction::Recent(Tick tick, size_t count) const {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < count && i < tick; ++i) {
    auto it = _inputs.find(tick - static_cast<Tick>(i));
    if (it == _inputs.end() || it->second.empty()) break;
    if (!out.empty() && out.front().size() != it->second.size()) break;
    out.push_back(it->second);
  }
  return out;
}

void Prediction::ForgetBefore(Tick tick) { _inputs.erase(_inputs.begin(), _inputs.lower_bound(tick)); }

void Prediction::Corrected(NetId id, const engine::Vector3& drawnPosition, const engine::Quaternion& drawnRotation,
                           const engine::Vector3& position, const engine::Quaternion& rotation, double now,
                           const Blend& blend) {
  engine::Vector3 drawnAt = drawnPosition;
  engine::Quaternion drawnAs = drawnRotation;
  if (auto it = _smoothing.find(id); it != _smoothing.end()) {
    // The share of the earlier offset still showing: 0.04 s into a 0.1 s blend it is 0.6. Adding
    // it makes the new blend start from what was on screen.
    const float w = static_cast<float>(std::max(0.0, 1.0 - (now - it->second.since) / blend.seconds));
    drawnAt += it->second.offset * w;
    drawnAs = glm::slerp(engine::IdentityRotation(), it->second.rotationOffset, w) * drawnAs;
  }
  const engine::Vector3 offset = drawnAt - position;
  if (glm::length(offset) > blend.snapDistance || blend.seconds <= 0.0) {
    _smoothing.erase(id);
    return;
  }
  Smoothing& s = _smoothing[id];
  s.offset = offset;
  // Multiplied from the left, as in Draw, so at full weight offset times true rotation gives back
  // the drawn rotation.
  s.rotationOffset = drawnAs * glm::inverse(rotation);
  s.since = now;
}

void Prediction::Draw(double now, const Blend& blend, const Find& find) {
  for (auto it = _smoothing.begin(); it != _smoothing.end();) {
    NetObject* o = find(it->first);
    const double w = blend.seconds > 0.0 ? 1.0 - (now - it->second.since) / blend.seconds : 0.0;
    if (!o || !o->IsValid() || !o->IsPredicted() || w <= 0.0) {
      it = _smoothing.erase(it);
      continue;
    }
    Smoothing& s = it->second;
    engine::Transform& t = o->GetTransform();
    s.truePosition = t.Position();
    s.trueRotation = t.Rotation();
    s.displaced = true;
    const float wf = static_cast<float>(w);
    t.SetPositionAndRotation(s.truePosition + s.offset * wf,
                             glm::slerp(engine::IdentityRotation(), s.rotationOffset, wf) * s.trueRotation);
    ++it;
  }
}

void Prediction::Restore(const Find& find) {
  for (auto& [id, s] : _smoothing) {
    // An entry not drawn yet has no saved truth, and restoring it would move the object to the
    // origin.
    if (!s.displaced) continue;
    s.displaced = false;
    if (NetObject* o = find(id)) o->GetTransform().SetPositionAndRotation(s.truePosition, s.trueRotation);
  }
}

}  // namespace net
