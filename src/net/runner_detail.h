#pragma once
// What the runner's own files share: names of messages, frame look-ups, remote-call rules, the
// update scope of the callbacks rule. Only the runner's .cpp files include this.

#include <algorithm>
#include <memory>
#include <string_view>

#include "engine/world.h"
#include "net/rpc.h"
#include "net/runner.h"
#include "net/runner_received.h"
#include "net/runner_stream.h"
#include "net/transport.h"
#include "net/wire.h"

namespace net {

static_assert(kMaxInputRecordBytes == wire::kMaxInputBytes);

namespace runner_detail {

struct RunnerStatics {
  SessionRunner* current = nullptr;
};

// A frame a client acknowledged and the host still keeps has at most kKeptFrames - 1 newer ones, so the
// client still holds it: any such frame can serve as a baseline or a previous frame.
static_assert(ReceivedFrames::kKeptFrames >= ClientStream::kKeptFrames);
// What a client's claimed view lag may exceed the host's measure by: a share of the round trip and
// some ticks, for the jitter the host does not see.
inline constexpr double kViewLagRttMargin = 0.25;
inline constexpr double kViewLagMarginTicks = 4.0;

inline std::string_view MessageName(wire::MessageType t) {
  switch (t) {
    case wire::MessageType::Hello: return "hello";
    case wire::MessageType::Welcome: return "welcome";
    case wire::MessageType::Refuse: return "refuse";
    case wire::MessageType::SessionInfo: return "session info";
    case wire::MessageType::SceneLoaded: return "scene loaded";
    case wire::MessageType::Snapshot: return "snapshot";
    case wire::MessageType::Input: return "input";
    case wire::MessageType::Rpc: return "remote call";
    case wire::MessageType::ReliableData: return "reliable data";
    case wire::MessageType::Bye: return "bye";
  }
  return "message";
}

inline const wire::ObjectState* FindIn(const wire::SnapshotFrame& frame, NetId id) {
  auto it = std::lower_bound(frame.objects.begin(), frame.objects.end(), id,
                             [](const wire::ObjectState& s, NetId v) { return s.id < v; });
  return it != frame.objects.end() && it->id == id ? &*it : nullptr;
}

inline bool FrameHas(const wire::SnapshotFrame& frame, NetId id) { return FindIn(frame, id) != nullptr; }

// Whether a peer in the given role may send a call of `sources`, and whether it runs one of `targets`.
inline bool MaySend(RpcSources sources, bool isHost, bool hasInputAuthority) {
  return sources == RpcSources::All || (sources == RpcSources::StateAuthority && isHost) ||
         (sources == RpcSources::InputAuthority && hasInputAuthority);
}

inline bool IsTarget(RpcTargets targets, bool isHost, bool hasInputAuthority) {
  const auto has = [&](RpcTargets which) { return (static_cast<uint8_t>(targets) & static_cast<uint8_t>(which)) != 0; };
  return targets == RpcTargets::All || (has(RpcTargets::StateAuthority) && isHost) ||
         (has(RpcTargets::InputAuthority) && hasInputAuthority);
}

inline std::string_view AuthorityName(RpcSources sources) { return sources == RpcSources::StateAuthority ? "state" : "input"; }

// What a failed connection attempt tells the connect-failed callbacks.
inline ConnectFailReason ConnectFailFor(ShutdownReason reason) {
  switch (reason) {
    case ShutdownReason::GameNotFound: return ConnectFailReason::NoHost;
    case ShutdownReason::GameIsFull: return ConnectFailReason::ServerFull;
    case ShutdownReason::ProtocolMismatch:
    case ShutdownReason::IncompatibleConfiguration: return ConnectFailReason::IncompatibleVersion;
    case ShutdownReason::ConnectionTimeout: return ConnectFailReason::Timeout;
    case ShutdownReason::ServerInRoom:
    case ShutdownReason::InvalidArguments: return ConnectFailReason::None;
    default: return ConnectFailReason::Refused;
  }
}

// A closed transport keeps moving what is queued (a goodbye) for a moment after its user.
inline void Linger(engine::World& world, std::shared_ptr<Transport> transport) {
  auto hook = std::make_shared<engine::HookId>(0);
  const double until = world.Time().RealTime() + 1.0;
  *hook = world.AddFrameHook(engine::FramePhase::RunnerUpdate, [transport, hook, &world, until] {
    transport->Service();
    TransportEvent ignored;
    while (transport->Poll(ignored)) {
    }
    if (world.Time().RealTime() >= until) world.RemoveFrameHook(*hook);
  });
}

}  // namespace runner_detail

// Game code runs inside the runner's update; a shutdown it asks for there is carried out when the
// outermost update step ends, so nothing the update still walks over goes away under it.
class SessionRunner::UpdateScope {
 public:
  explicit UpdateScope(SessionRunner& runner) : _runner(runner), _self(&runner) { ++runner._updateDepth; }
  ~UpdateScope() {
    if (!_self) return;
    if (--_runner._updateDepth == 0 && _runner._state == State::Ending)
      _runner.CarryOutShutdown(_runner._endingReason, _runner._endingDestroys);
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  SessionRunner& _runner;
  engine::Ref<SessionRunner> _self;
};

}  // namespace net
