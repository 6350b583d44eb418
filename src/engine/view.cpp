/*
 * Derives a burst's progress from game time and startTime on each call, so no per-frame update is
 * needed.
 */
#include "engine/view.h"

#include <algorithm>
#include <cmath>

#include "engine/time.h"
#include "engine/world.h"

namespace engine {

void ParticleBurst::Play() { startTime = static_cast<float>(GetWorld().Time().GameTime()); }

bool ParticleBurst::Playing() const {
  if (loop) return startTime >= 0.0f && duration > 0.0f;
  return Progress() < 1.0f;
}

float ParticleBurst::Progress() const {
  if (startTime < 0.0f || duration <= 0.0f) return 1.0f;
  const float t = (static_cast<float>(GetWorld().Time().GameTime()) - startTime) / duration;
  // Keeps the fraction of the current round: 2.25 durations after the start gives 0.25.
  if (loop) return t < 0.0f ? 0.0f : t - std::floor(t);
  return std::clamp(t, 0.0f, 1.0f);
}

}  // namespace engine
