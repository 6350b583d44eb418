/*
 * Carries remote calls and reliable data between the host and its clients. A call made on this
 * peer goes through DispatchRpc, which checks authority, sends it on and tells the caller whether
 * this peer is a target too. A call that arrives goes through HandleRpc: the host checks, runs and
 * forwards it, while a client runs it or holds it until FlushPendingRpcs finds its object spawned.
 * Clients send only to the host, so ForwardRpc is how one client's call reaches another.
 */
#include "net/runner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "net/runner_detail.h"

namespace net {

using namespace runner_detail;

// --- Remote calls ---------------------------------------------------------------------------

bool SessionRunner::DispatchRpc(detail::RpcBase& rpc, std::vector<uint8_t>&& args) {
  auto& log = GetWorld().Log();
  NetObject* object = rpc.Owner().GetNetObject();
  if (!IsRunning() || !object || !object->IsValid()) {
    log.Warning("RPC {} not sent: its object is not spawned", rpc.Name());
    return false;
  }
  // A tick simulated again would repeat the calls it made the first time, so they are neither sent
  // nor reported as local.
  if (_resimulating) return false;
  const bool host = IsServer();
  const bool input = object->HasInputAuthority();
  if (!MaySend(rpc.Sources(), host, input)) {
    ++_stats.rpcRefused;
    log.Warning("RPC {} not sent: this peer lacks the {} authority over object {}", rpc.Name(),
                AuthorityName(rpc.Sources()), object->Id());
    return false;
  }
  // The call is not invoked in this function; the result only tells the caller whether this peer
  // is among the targets.
  const bool localTarget = IsTarget(rpc.Targets(), host, input);
  // Checked before the recording below, so a call too large to send does not enter the stream.
  if (args.size() > wire::kMaxRpcArgBytes) {
    log.Error("RPC {} not sent: its arguments exceed {} bytes", rpc.Name(), wire::kMaxRpcArgBytes);
    return false;
  }
  // What the host's own player does outside the update comes from the stream in a replay.
  if ((_replay || _recorder) && IsOwnPlayersCall(rpc, *object)) {
    if (_replay) return false;
    // The arguments are copied here because the message below moves them out.
    Record({.kind = RecordedEvent::Kind::Call, .slot = _localPlayer.id, .afterUpdate = true, .object = object->Id(),
            .component = static_cast<uint8_t>(rpc.Owner().NetIndex()), .method = static_cast<uint8_t>(rpc.Index()),
            .bytes = args});
  }
  wire::Rpc m;
  m.object = object->Id();
  m.component = static_cast<uint8_t>(rpc.Owner().NetIndex());
  m.method = static_cast<uint8_t>(rpc.Index());
  m.sender = _localPlayer.id;
  m.args = std::move(args);
  if (_transport && _mode == SessionMode::Host) {
    ForwardRpc(m, *object, rpc.Targets(), _localPlayer);
  } else if (_transport && _mode == SessionMode::Client) {
    // A call meant only for the input authority, made by the peer that holds it, has nobody else
    // to reach and stays off the network.
    const bool onlyMe = rpc.Targets() == RpcTargets::InputAuthority && input;
    if (!onlyMe) {
      std::vector<uint8_t> bytes;
      wire::Encode(m, bytes);
      _transport->Send(_link.host, Channel::Rpc, bytes);
    }
  }
  return localTarget;
}

// Sends the call to each joined peer that is a target, except the one it came from. Peers are
// clients, hence the false for host: with InputAuthority as the target and slot 2 holding it, only
// slot 2 is sent the call. The message is encoded once, when the first target is found.
void SessionRunner::ForwardRpc(const wire::Rpc& rpc, NetObject& object, RpcTargets targets, PlayerSlot except) {
  if (!_transport) return;  // a replay's phantom players have no connection
  std::vector<uint8_t> bytes;
  for (auto& p : _peers) {
    if (!p->joined || p->slot == except) continue;
    if (!IsTarget(targets, false, object.InputAuthority() == p->slot)) continue;
    if (bytes.empty()) wire::Encode(rpc, bytes);
    _transport->Send(p->connection, Channel::Rpc, bytes);
  }
}

// Both indices come from the message, so they are bounded before use: component 2 of an object
// with two components is refused, as indices start at 0.
detail::RpcBase* SessionRunner::MethodOf(NetObject& object, const wire::Rpc& rpc) {
  const auto& components = object.NetComponents();
  if (rpc.component >= components.size() || rpc.method >= components[rpc.component]->Rpcs().size()) {
    Malformed("remote call for an unknown method", wire::DecodeError::OutOfRange);
    return nullptr;
  }
  return components[rpc.component]->Rpcs()[rpc.method];
}

// False means the method is unknown or its arguments do not match. A call that ran may have
// despawned the object or stopped the session, so callers check both before going on.
bool SessionRunner::RunRpc(NetObject& object, const wire::Rpc& rpc, PlayerSlot sender) {
  detail::RpcBase* method = MethodOf(object, rpc);
  if (!method) return false;
  if (!method->Invoke(rpc.args)) {
    GetWorld().Log().Warning("RPC {} from player {} dropped: its arguments do not match", method->Name(), sender.id);
    ++_stats.malformedDropped;
    return false;
  }
  return true;
}

void SessionRunner::HandleRpc(Peer* from, const wire::Rpc& rpc) {
  auto& log = GetWorld().Log();
  NetObject* object = FindObject(rpc.object);
  if (from) {
    // Recorded ahead of the checks, so the stream also holds calls that are dropped below.
    Record({.kind = RecordedEvent::Kind::Call, .slot = from->slot.id, .object = rpc.object, .component = rpc.component,
            .method = rpc.method, .bytes = rpc.args});
    // Host: check the sender holds the authority the call names and passes the call's own check, run
    // it, forward it.
    if (!object) {
      log.Warning("Remote call for unknown object {} from player {} dropped", rpc.object, from->slot.id);
      ++_stats.malformedDropped;
      return;
    }
    detail::RpcBase* method = MethodOf(*object, rpc);
    if (!method) return;
    if (!MaySend(method->Sources(), false, object->InputAuthority() == from->slot)) {
      ++_stats.rpcRefused;
      log.Warning("RPC {} from player {} dropped: it lacks the {} authority over object {}", method->Name(),
                  from->slot.id, AuthorityName(method->Sources()), object->Id());
      return;
    }
    switch (method->CheckOnHost(from->slot, rpc.args)) {
      case RpcCheck::Accepted:
        break;
      case RpcCheck::Malformed:
        log.Warning("RPC {} from player {} dropped: its arguments do not match", method->Name(), from->slot.id);
        ++_stats.malformedDropped;
        return;
      case RpcCheck::Refused:
        ++_stats.rpcRefused;
        log.Warning("RPC {} from player {} dropped: the host refused it for object {}", method->Name(), from->slot.id,
                    object->Id());
        return;
    }
    // Copied so that nothing after the call has run reads `from`, whose peer may be gone by then.
    const PlayerSlot sender = from->slot;
    wire::Rpc forwarded = rpc;
    // The slot of the connection replaces the sender named in the message, so the targets see who
    // really called.
    forwarded.sender = sender.id;
    const bool hostTarget = IsTarget(method->Targets(), true, object->InputAuthority() == _localPlayer);
    engine::Ref<NetObject> alive(object);
    // The host runs the call first: one whose arguments do not match goes no further, nor does one
    // that despawned its own object or ended the session. The Ref above is what makes the object
    // testable afterwards.
    if (hostTarget && !RunRpc(*object, forwarded, sender)) return;
    if (IsRunning() && alive && alive->IsValid()) ForwardRpc(forwarded, *object, method->Targets(), sender);
    return;
  }
  // Client: calls come from the host. One for an object not here yet waits for it.
  if (!object) {
    // An object already despawned gives the call nothing to wait for.
    if (_held.WasDespawned(rpc.object)) return;
    std::vector<uint8_t> bytes;
    wire::Encode(rpc, bytes);
    if (!_held.HoldForObject(rpc.object, bytes, GetWorld().Time().RealTime())) {
      log.Warning("Remote call for object {} dropped: too many calls wait for their objects", rpc.object);
      ++_stats.malformedDropped;
    }
    return;
  }
  RunRpc(*object, rpc, PlayerSlot(rpc.sender));
}

// Runs the calls that came before their object. The session and the object are looked up again for
// each one, because the call before it may have ended either; the rest are then not run.
void SessionRunner::FlushPendingRpcs(NetId id) {
  for (const auto& bytes : _held.TakeForObject(id)) {
    if (!IsRunning()) return;
    NetObject* object = FindObject(id);
    if (!object) return;
    wire::Rpc rpc;
    if (wire::Decode(bytes, rpc) != wire::DecodeError::None) continue;  // held as it was decoded
    RunRpc(*object, rpc, PlayerSlot(rpc.sender));
  }
}

// --- Reliable data ---------------------------------------------------------------------------

void SessionRunner::SendReliableData(PlayerSlot target, std::span<const uint8_t> data) {
  if (!IsRunning() || !_transport || data.size() > wire::kMaxReliableData) return;
  wire::ReliableData m;
  m.sender = _localPlayer.id;
  m.target = target.id;
  m.data.assign(data.begin(), data.end());
  std::vector<uint8_t> bytes;
  wire::Encode(m, bytes);
  // A client sends to the host whatever the target is, and the message names the target; the host
  // sends straight to the target's peer, or nothing if there is none.
  if (_mode == SessionMode::Client) {
    _transport->Send(_link.host, Channel::Rpc, bytes);
  } else if (Peer* p = PeerBySlot(target)) {
    _transport->Send(p->connection, Channel::Rpc, bytes);
  }
}

// On a client `player` is ignored, as its one link is to the host. Without a transport or a joined
// peer in that slot the result is default stats.
TransportStats SessionRunner::ConnectionStats(PlayerSlot player) const {
  if (!_transport) return {};
  if (_mode == SessionMode::Client) return _transport->Stats(_link.host);
  for (const auto& p : _peers)
    if (p->joined && p->slot == player) return _transport->Stats(p->connection);
  return {};
}

void SessionRunner::SendRawForTest(Channel channel, std::span<const uint8_t> data, PlayerSlot target) {
  if (!_transport) return;
  if (_mode == SessionMode::Client) {
    if (_link.host) _transport->Send(_link.host, channel, data);
  } else if (Peer* p = PeerBySlot(target)) {
    _transport->Send(p->connection, channel, data);
  }
}

}  // namespace net
