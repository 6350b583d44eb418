#include "sim/match_harness.h"

namespace sim {

struct SimBackend::Impl {
  std::string url;
};

SimBackend::SimBackend() : _impl(std::make_unique<Impl>()) {}
SimBackend::~SimBackend() = default;
const std::string& SimBackend::Url() const { return _impl->url; }

MatchResult RunMatch(const MatchSpec&, SimBackend&) {
  MatchResult result;
  result.error = "not built yet";
  return result;
}

void StepDeterministic(engine::World&, engine::ManualClock&) {}

}  // namespace sim
