#pragma once
// The session runner: a fixed-rate tick driven from the world's frame, network objects, replication
// of their state to clients, tick input and remote calls. One per peer, on the launcher's object.
//
// SessionRunner is the facade the game calls; it owns the objects and the tick loop (runner.cpp) and
// keeps each concern's state in a part:
//   ClientStream (runner_stream)      host: per client, sent frames, acks, byte budget, held inputs
//   ReceivedFrames, SpawnRefusals     client: decoded frames and acks, objects it would not make
//     (runner_received; applied in runner_client.cpp, with re-simulation)
//   Prediction (runner_prediction)    client: its own inputs by tick, correction blending
//   ClientClock (timing)              client: lead steering, render clock, drawn moment
//   HeldMessages (runner_held)        client: what waits for the welcome or for its object
//   Connection (below; runner_connection.cpp)  start, hello and welcome, service, shutdown
//   SceneSync (runner_scene)          active and loaded scene, switch under way, deferred spawns
// Remote-call routing is runner_rpc.cpp. Wire types stay inside these files. Game code runs inside
// the runner's callbacks; a shutdown it asks for in the update is carried out at the update's end.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async.h"
#include "engine/component.h"
#include "engine/math.h"
#include "engine/physics/physics_scene.h"
#include "engine/world.h"
#include "net/callbacks.h"
#include "net/lag_compensation.h"
#include "net/net_conditions.h"
#include "net/net_object.h"
#include "net/runner_held.h"
#include "net/runner_prediction.h"
#include "net/runner_received.h"
#include "net/runner_replay.h"
#include "net/runner_scene.h"
#include "net/scene_manager.h"
#include "net/timing.h"
#include "net/transport.h"
#include "net/types.h"

namespace net {

class SceneManagerBase;
class ClientStream;
class ServiceTransport;
struct ServiceEvent;
enum class RpcTargets : uint8_t;
namespace detail {
class RpcBase;
}
// The wire's types stay inside the runner's own files.
namespace wire {
struct ObjectState;
struct Rpc;
struct SessionHeader;
struct SnapshotFrame;
enum class DecodeError;
enum class MessageType : uint8_t;
}  // namespace wire

enum class SessionMode {
  SinglePlayer,  // the host's logic, no transport
  Host,
  Client,
  HostOrClient,  // join a matching open session, or host one (needs the session service)
};

// "single player", "host", "client", "host or client": as reports and logs name the mode.
const char* SessionModeName(SessionMode mode);

// Host, Client and HostOrClient go through the session service when the transport is a
// ServiceTransport, or when none is given (the runner then connects to RunnerSettings::serviceAddress).
// Any other transport is direct: a host listens on it, a client connects to the host through it.

struct SessionArgs {
  SessionMode mode = SessionMode::SinglePlayer;
  // Host: the session's name (generated when empty). Client: the session to join.
  std::optional<std::string> sessionName;
  std::map<std::string, int32_t> properties;
  int32_t playerCount = 2;  // the most players the session holds
  SceneManagerBase* sceneManager = nullptr;
  std::shared_ptr<Transport> transport;
  // Where a host listens and a client connects; empty: the session name.
  std::string address;
  std::vector<uint8_t> connectionToken;
  // Host or single player, without a transport: the session's players, their inputs and calls
  // come from this stream (a recorded host's), one runner update per recorded frame.
  std::shared_ptr<const RunnerRecord> replay;
  // Replay: runs before each call of the host's own player is made again (what the player's
  // interface did around it, which the stream does not hold).
  std::function<void(const RecordedEvent&)> beforeOwnCall;
  // Replay: hears the first state check (after the entry into play) whose digest differs from the
  // recorded one, with the digest the replay has there.
  std::function<void(const RecordedEvent& recorded, const std::vector<uint8_t>& replayed)> onDiverged;
};

struct StartResult {
  bool ok = false;
  ShutdownReason reason = ShutdownReason::Ok;
  std::string message;
};

struct RunnerSettings {
  int tickRate = 60;
  // A long frame runs at most this many ticks; the rest of the backlog is dropped.
  int maxTicksPerFrame = 8;
  // The host sends each client a snapshot every this many ticks.
  int snapshotInterval = 2;
  // A snapshot that would carry no change for a client is sent only this often (ticks).
  int idleSnapshotInterval = 12;
  // Snapshot bytes a client may receive per second (0: no limit); past it snapshots are skipped.
  double maxStateBytesPerSecond = 11000;
  // How many past ticks each input message repeats.
  int inputRedundancy = 4;
  // Extra ticks a client runs ahead of its estimate of the host, above half the round trip; the
  // client adds a margin for the jitter it measures and for input the host reports late.
  int inputLeadTicks = 2;
  // A predicted object's correction is blended out of its drawn pose over this time; one that moves
  // it further than the snap distance (metres) is shown at once.
  double correctionBlendSeconds = 0.1;
  float correctionSnapDistance = 1.0f;
  // How long the host keeps the poses of lag-compensated hitboxes.
  double lagCompensationSeconds = 1.0;
  // A client that hears nothing for this long (seconds) gives up.
  double connectTimeout = 5.0;
  // Remote calls for objects a client does not know yet wait this long for the object.
  double pendingRpcSeconds = 5.0;
  // The session service a start without a transport, and the lobby, use ("host:port").
  std::string serviceAddress = "127.0.0.1:7777";
  // The network conditioner on the UDP transports the runner makes (the session's and the lobby's).
  NetConditions netConditions{};
};

struct RunnerStats {
  uint64_t malformedDropped = 0;  // messages refused by a decoder or by validation
  uint64_t rpcRefused = 0;        // remote calls dropped for a missing authority or by their host check
  uint64_t inputsMissing = 0;     // ticks a remote player's input was absent on the host
  uint64_t snapshotsSent = 0;
  uint64_t snapshotBytesSent = 0;
  uint64_t fullSnapshotsSent = 0;  // host: snapshots sent without a baseline
  uint64_t snapshotsReceived = 0;
  uint64_t resimulatedTicks = 0;
  // Re-simulations whose result differed from what this client had predicted, and the largest
  // distance such a correction moved an object.
  uint64_t predictionCorrections = 0;
  float largestCorrection = 0.0f;
  // Every LagCompensatedRaycast call, whatever its outcome; their time (seconds of the steady
  // clock) is added only while cast timing is on, so a run that does not ask pays no clock reads.
  uint64_t lagCompensatedCasts = 0;
  double lagCompensatedCastSeconds = 0.0;
};

class SessionRunner : public engine::Component {
 public:
  SessionRunner();
  ~SessionRunner() override;

  // The running runner of the current world (the last started), or null.
  static SessionRunner* Current();

  RunnerSettings& Settings() { return _settings; }
  const RunnerSettings& Settings() const { return _settings; }
  // Whether this peer's input callbacks are asked for input.
  void SetProvideInput(bool provide) { _provideInput = provide; }
  bool ProvideInput() const { return _provideInput; }

  engine::Task<StartResult> Start(SessionArgs args);
  // Destroys every network object, calls the shutdown callbacks and closes the transport; with
  // `destroyRunnerObject`, destroys the runner's scene object too.
  engine::Task<void> Shutdown(ShutdownReason reason = ShutdownReason::Ok, bool destroyRunnerObject = true);

  bool IsRunning() const { return _state == State::Running; }
  bool IsStarting() const { return _state == State::Starting; }
  // True too once a shutdown was asked for inside the runner's update (carried out at its end).
  bool IsShutdown() const { return _state == State::Shutdown || _state == State::Ending; }
  // The mode started with; a host-or-client start reads Host or Client once the service matched it.
  SessionMode Mode() const { return _mode; }
  ::net::Tick Tick() const { return _tick; }
  float DeltaTime() const { return static_cast<float>(1.0 / _settings.tickRate); }
  double DeltaSeconds() const { return 1.0 / _settings.tickRate; }
  double SimulationTime() const { return _tick * DeltaSeconds(); }
  // A host-or-client start is neither until the session service has matched it.
  bool IsServer() const {
    return _mode != SessionMode::Client && _mode != SessionMode::HostOrClient && _state != State::Idle;
  }
  bool IsClient() const { return _mode == SessionMode::Client && _state != State::Idle; }
  bool IsSinglePlayer() const { return _mode == SessionMode::SinglePlayer; }
  PlayerSlot LocalPlayer() const { return _localPlayer; }
  bool IsResimulating() const { return _resimulating; }
  bool IsForward() const { return !_resimulating; }
  // True inside a tick step.
  bool IsInTick() const { return _inTick; }
  std::vector<PlayerSlot> ActivePlayers() const;

  // --- Session header
  const SessionInfo& Session() const { return _session; }
  // Host: whether the session takes new players, and whether matchmaking lists it.
  void SetSessionOpen(bool open);
  void SetSessionVisible(bool visible);

  // --- Session service
  // Joins the service's lobby: true once the service answered with its first session list (every
  // list fires OnSessionListUpdated), false when it cannot be reached. A later Start without a
  // transport uses the same connection.
  engine::Task<bool> JoinLobby();
  // The service connection the lobby and a start without a transport use; by default one over UDP
  // to RunnerSettings::serviceAddress, made on first use.
  void SetServiceTransport(std::shared_ptr<::net::ServiceTransport> service);
  const std::shared_ptr<::net::ServiceTransport>& ServiceConnection() const { return _link.service; }

  // --- Callback targets: components on the runner's object and the ones added here.
  void AddCallbackTarget(SessionCallbacks* target);
  void RemoveCallbackTarget(SessionCallbacks* target);

  // --- Objects (host)
  using BeforeSpawn = std::function<void(SessionRunner&, NetObject&)>;
  // Creates the template, runs `beforeSpawn`, attaches it and calls the spawn hooks. Host only;
  // null (with an error logged) on a client or for an unknown template.
  NetObject* Spawn(std::string_view templateName, const engine::Vector3& position = {},
                   const engine::Quaternion& rotation = engine::IdentityRotation(),
                   PlayerSlot inputAuthority = PlayerSlot::None(), const BeforeSpawn& beforeSpawn = {});
  // Removes the object on every peer. Host only.
  void Despawn(NetObject* object);
  NetObject* FindObject(NetId id) const;
  size_t ObjectCount() const { return _objects.size(); }
  // Attached objects in tick order.
  std::vector<NetObject*> Objects() const;

  // --- Scenes
  // Host: makes `buildIndex` the session's active scene; every peer switches to it.
  void SetActiveScene(int buildIndex);
  int ActiveScene() const { return _scenes.Active(); }
  SceneManagerBase* SceneManager() const { return _sceneManager.Get(); }

  // --- Reliable data: to one player (the host relays between clients).
  void SendReliableData(PlayerSlot target, std::span<const uint8_t> data);

  // --- Timing
  // Client: the host tick (with fraction) remote objects are drawn at: a little behind the newest
  // snapshot. Host: the current tick.
  double RenderTick() const;
  // Client: its estimate of the host's tick now, and how far its own ticks run ahead of that.
  double EstimatedHostTick() const;
  double InputLeadTicks() const;
  // Whether this peer draws `object` between received snapshots (a client, for what it does not
  // predict).
  bool Interpolates(const NetObject& object) const;
  // Inside OnStateLoaded: the tick of the state being loaded.
  ::net::Tick StateTick() const { return _stateTick; }

  // --- Lag compensation
  // The tick (with fraction) at which `player` sees remote objects: on the host, from that player's
  // input, clamped to the kept history by the cast; the present for the host's own player, for none
  // and on a client.
  double ViewTickOf(PlayerSlot player) const;
  // The nearest of the lag-compensated hitboxes as `player` saw them and the colliders as they are
  // (without those of hitbox objects) along the ray. False for a zero direction or length.
  bool LagCompensatedRaycast(const engine::Vector3& origin, const engine::Vector3& direction, float length,
                             PlayerSlot player, LagCompensatedHit& hit, engine::LayerMask layerMask = engine::AllLayers,
                             engine::QueryTriggers triggers = engine::QueryTriggers::UseGlobal);

  // --- Recording and replay
  // Host or single player: `recorder` hears, from the next update on, what enters the simulation
  // from outside it (null: nothing).
  void SetRecorder(std::shared_ptr<RunnerRecorder> recorder);
  bool IsReplaying() const { return _replay != nullptr; }
  // Host or single player: when the session began to run, the world's random source was seeded
  // with this (drawn from it, or a replay's), so what follows does not depend on what came before.
  uint64_t SessionSeed() const { return _sessionSeed; }
  // A replay has used its whole stream.
  bool ReplayFinished() const;
  // Replay: makes the calls the host's own player made after this frame's update now (at the latest
  // they are made at the end of the frame), so a stand-in for the player's hands can make them
  // where the player's own code did.
  void ReplayOwnCalls();
  // The game entered play: a recording marks it; a replay that reaches its mark first waits there
  // (running no ticks), and one that gets here first skips the set-up's remaining ticks and takes
  // its joins and calls at once. How long set-up takes (backend answers, real-time waits) thus
  // does not shift the match. The physics forget set-up's steps here. Call before the runner's
  // update of the frame; a host's later calls in the session do nothing.
  void EnterPlay();
  // Replay: the stream's entry into play has been passed (true at once for a stream without one).
  bool ReplayInPlay() const { return _replay && _replay->inPlay; }
  // Replay: the stream has come to its entry into play, which the game has yet to make.
  bool ReplayAtPlay() const;
  // A digest of the simulation's state (null: none). A recording host records it every
  // kStateCheckTicks ticks; a replay compares it where the stream has one.
  void SetStateDigest(std::function<std::vector<uint8_t>()> digest) { _stateDigest = std::move(digest); }

  const RunnerStats& Stats() const { return _stats; }
  // Off by default.
  void SetCastTiming(bool on);
  bool CastTiming() const { return _castTimer != nullptr; }
  // Transport figures of the connection to the host (client) or to `player` (host).
  TransportStats ConnectionStats(PlayerSlot player = PlayerSlot::None()) const;

  void OnDestroyed() override;

  // Internals used by network objects, remote calls and tick countdowns.
  const std::vector<uint8_t>* InputFor(PlayerSlot player) const;
  bool DispatchRpc(detail::RpcBase& rpc, std::vector<uint8_t>&& args);
  void ObjectDestroyed(NetObject& object);
  // Sends raw bytes as this peer would: a client to the host, a host to the client in `target`
  // (tests of the receiving side's checks).
  void SendRawForTest(Channel channel, std::span<const uint8_t> data, PlayerSlot target = PlayerSlot::None());

 private:
  // Ending: a shutdown asked for inside the runner's update waits for the update's end.
  enum class State { Idle, Starting, Running, Ending, Shutdown };
  using Peer = ClientStream;
  class UpdateScope;

  void Update();
  void DetachBrokenObjects();
  bool CastCompensated(const engine::Vector3& origin, const engine::Vector3& direction, float length, PlayerSlot player,
                       LagCompensatedHit& hit, engine::LayerMask layerMask, engine::QueryTriggers triggers);
  void RenderUpdate();
  void RunTicks();
  // Starts the next tick with this peer's input; false when a callback ended the session.
  bool BeginTick();
  void HostTick();
  void ClientTick();
  void GatherLocalInput(::net::Tick tick);
  void RunTickSteps(bool predictedOnly);
  void FireChangedHooks(NetObject& object);
  void FireAllChangedHooks(bool predictedOnly);
  void Attach(NetObject& object, NetId id, PlayerSlot inputAuthority, std::string templateName);
  void Detach(NetObject& object, bool destroy);
  void BuildAndSendSnapshots();
  void ServiceTransport();
  // A client's events from its host, and a host's from its clients.
  void HandleEventFromHost(const TransportEvent& event);
  void SendHello();
  void HandleEventFromClient(const TransportEvent& event);
  void CloseUnjoinedConnections();
  void HandleHostMessage(Peer& peer, Channel channel, std::span<const uint8_t> data);
  void HandleClientMessage(Channel channel, std::span<const uint8_t> data);
  void HandleRefusal(std::span<const uint8_t> data);
  void HandleBye(std::span<const uint8_t> data);
  // Before the welcome only remote calls and reliable data are taken, to wait for it.
  void HoldBeforeWelcome(wire::MessageType type, std::span<const uint8_t> data);
  void HandleHello(Peer& peer, std::span<const uint8_t> data);
  // How many ticks behind this host's tick a client's view can be: what the host measured.
  double MaxViewBehind(const Peer& peer) const;
  void HandleSnapshot(std::span<const uint8_t> data);
  // Why a decoded frame cannot be taken as a whole; empty when it can.
  std::string_view FrameFault(const wire::SnapshotFrame& frame) const;
  void ApplyFrame(const wire::SnapshotFrame& frame);
  // Steps of applying a frame: its session fields, its objects' states, the objects it no longer
  // has, the spawn hooks of those made from it.
  struct FrameObjects {
    std::vector<NetObject*> spawned;    // made from the frame
    std::vector<NetObject*> predicted;  // this peer predicted them before the frame
    bool handedOver = false;            // one became this peer's to predict with the frame
  };
  void TakeFrameHeader(const wire::SnapshotFrame& frame);
  FrameObjects ApplyObjectStates(const wire::SnapshotFrame& frame);
  void ApplyKnownState(NetObject& object, const wire::ObjectState& state, FrameObjects& objects);
  // Makes a new object the frame names, unless it waits for its scene or was refused; null then.
  NetObject* NewObjectOfFrame(const wire::SnapshotFrame& frame, const wire::ObjectState& state);
  void DespawnMissing(const wire::SnapshotFrame& frame);
  // False when the session ended inside the hooks.
  bool RunSpawnHooks(const std::vector<NetObject*>& spawned);
  // Makes a new object a frame names; null (refused, logged and counted) when it cannot be.
  NetObject* MakeFromFrame(const wire::ObjectState& state);
  void HandleWelcome(std::span<const uint8_t> data);
  void TakeSessionHeader(const wire::SessionHeader& header);
  // Restores the frame's state of the predicted objects and re-runs the ticks since; `held` are those
  // this peer predicted before the frame (the others were made from it).
  void Resimulate(const wire::SnapshotFrame& frame, const std::vector<NetObject*>& held);
  // What this peer had predicted of an object, to tell a correction from a confirmation.
  struct PredictedPose {
    engine::Ref<NetObject> object;
    std::vector<int32_t> words;
    engine::Vector3 position;
    engine::Quaternion rotation;
  };
  // Steps of a re-simulation: the frame's state loaded into the predicted objects, the ticks since
  // run again (false when the session ended in them), the differences counted and blended out.
  std::vector<PredictedPose> LoadPredictedStates(const wire::SnapshotFrame& frame, const std::vector<NetObject*>& held);
  bool RerunTicksSince(::net::Tick from);
  void RecordCorrections(const std::vector<PredictedPose>& predicted);
  ClientClock::Settings ClockSettings() const;
  double HostRttTicks() const;  // client: the round trip to the host, in ticks
  Prediction::Blend CorrectionBlend() const;
  void RecordHitboxes();
  void HandleRpc(Peer* from, const wire::Rpc& rpc);
  detail::RpcBase* MethodOf(NetObject& object, const wire::Rpc& rpc);
  bool RunRpc(NetObject& object, const wire::Rpc& rpc, PlayerSlot sender);
  void ForwardRpc(const wire::Rpc& rpc, NetObject& object, RpcTargets targets, PlayerSlot except);
  void FlushPendingRpcs(NetId id);
  void StartSceneSwitchIfNeeded();
  void FinishSceneSwitch(int buildIndex, uint32_t sequence, std::vector<NetObject*> objects);
  // The loaded scene's network objects that could be attached (a client's with their state).
  std::vector<engine::Ref<NetObject>> AttachSceneObjects(int buildIndex, uint32_t sequence,
                                                         const std::vector<NetObject*>& objects);
  // Client: a scene object takes its state from the newest frame; false when that frame says the
  // host despawned it (it is detached then).
  bool TakeSceneObjectState(NetObject& object, uint32_t sequence);
  // False when the session ended inside the hooks.
  bool RunSceneSpawnHooks(const std::vector<engine::Ref<NetObject>>& attached);
  void PlayerJoined(PlayerSlot slot);
  void PlayerLeft(PlayerSlot slot);
  // Recording: the frame's marker goes first, once per update of a running session.
  void RecordFrame();
  void Record(RecordedEvent&& event);
  void RecordTickInputs();
  // After a host tick: the state's digest recorded, or compared with the recorded one.
  void CheckState();
  // Whether a call made here is the host's own player's, made outside the runner's update (what a
  // replay cannot make again and takes from its stream).
  bool IsOwnPlayersCall(const detail::RpcBase& rpc, const NetObject& object) const;
  // Replay: the events before the frame's ticks, then its ticks; the calls made after the update.
  void ReplayFrameStart();
  void ReplayTicks();
  void ReplayTickInputs(const RecordedEvent& tick);
  void ReplayEvent(const RecordedEvent& event);
  const RecordedEvent* NextReplayed() const;
  void BroadcastSessionHeader();
  void Malformed(std::string_view what, wire::DecodeError error);
  // Steps of a start: the arguments taken and checked, then the session asked of the service or
  // hosted or joined directly on the transport.
  void TakeStartArgs(const SessionArgs& args);
  // Why the session's name, player count or properties cannot be started with; empty when they can.
  std::string_view SessionArgsFault() const;
  void BeginStarting();
  void StartThroughService();
  void StartDirect(const std::string& address);
  // The host's part of a start once it is known to host: the session runs and its player joins.
  void BeginHosting();
  void HandleServiceEvent(ServiceEvent&& event);
  void LobbyUpdate();
  void FinishLobbyJoins(bool joined);
  void ExpireLobbyJoins();
  // The service connection for a start or the lobby; null when none can be made.
  std::shared_ptr<::net::ServiceTransport> ServiceForUse();
  void FailStart(ShutdownReason reason, ConnectFailReason fail, std::string message);
  // Inside the runner's update this only marks the session ending; the update's end carries it out.
  void ShutdownNow(ShutdownReason reason, bool destroyRunnerObject);
  void CarryOutShutdown(ShutdownReason reason, bool destroyRunnerObject);
  // Running or starting, and no shutdown asked for.
  bool Live() const { return _state == State::Running || _state == State::Starting; }
  Peer* PeerBySlot(PlayerSlot slot) const;
  Peer* PeerByConnection(ConnectionId connection);
  wire::SessionHeader HeaderOfSession() const;
  void ForEachTarget(const std::function<void(SessionCallbacks&)>& fn);

  RunnerSettings _settings;
  State _state = State::Idle;
  SessionMode _mode = SessionMode::SinglePlayer;
  bool _provideInput = false;
  SessionInfo _session;
  struct CallbackTarget {
    SessionCallbacks* callbacks;
    engine::Ref<engine::Component> component;
    bool isComponent;
  };
  std::vector<CallbackTarget> _extraTargets;
  // A handle: the scene manager may live in a scene that goes before the runner does.
  engine::Ref<SceneManagerBase> _sceneManager;
  std::shared_ptr<Transport> _transport;
  // Connection: how this peer reaches its session, the client's handshake with the host, and the
  // starts, shutdowns and lobby joins waiting for their answers.
  struct Connection {
    std::shared_ptr<::net::ServiceTransport> service;
    bool viaService = false;  // this session goes through `service`
    ConnectionId host = 0;    // client: the connection to the host
    std::vector<uint8_t> token;
    bool welcomed = false;
    double startedAt = 0.0;
    bool pendingHostJoin = false;  // the host's own player joins in the first update
    engine::HookId lobbyHook = 0;
    struct LobbyJoin {
      std::shared_ptr<engine::TaskSource<bool>> done;
      double since = 0.0;
    };
    std::vector<LobbyJoin> lobbyJoins;
    std::shared_ptr<engine::TaskSource<StartResult>> startDone;
    std::vector<std::shared_ptr<engine::TaskSource<void>>> shutdownDone;
  };
  Connection _link;
  int _updateDepth = 0;
  ShutdownReason _endingReason = ShutdownReason::Ok;
  bool _endingDestroys = false;
  engine::HookId _updateHook = 0;
  engine::HookId _renderHook = 0;

  ::net::Tick _tick = 0;
  ::net::Tick _stateTick = 0;
  double _accumulator = 0.0;
  PlayerSlot _localPlayer;
  bool _resimulating = false;
  bool _inTick = false;

  // Objects by id; tick order by attach order.
  std::map<NetId, engine::Ref<NetObject>> _objects;
  uint64_t _attachCounter = 0;
  mutable std::vector<NetObject*> _ordered;
  mutable bool _orderDirty = true;
  std::vector<int32_t> _scratchWords;
  NetId _nextId = 1;

  // Host state.
  std::vector<std::unique_ptr<Peer>> _peers;
  int32_t _nextSlot = 1;
  ::net::Tick _newestFrameTick = 0;
  std::vector<engine::RaycastHit> _scratchHits;
  std::vector<PlayerSlot> _players;  // active players on the host, join order

  // Client state.
  ReceivedFrames _frames;
  SpawnRefusals _refusals;
  ClientClock _clock;
  Prediction _prediction;
  HeldMessages _held;

  // Scenes.
  SceneSync _scenes;

  // Input for the tick being simulated, per player.
  std::map<int32_t, std::vector<uint8_t>> _tickInputs;

  RunnerStats _stats;
  std::unique_ptr<engine::SteadyClock> _castTimer;  // set while cast timing is on

  std::shared_ptr<RunnerRecorder> _recorder;
  bool _frameRecorded = false;
  bool _playEntered = false;
  std::function<std::vector<uint8_t>()> _stateDigest;
  uint64_t _sessionSeed = 0;
  struct Replay {
    std::shared_ptr<const RunnerRecord> record;
    std::function<void(const RecordedEvent&)> beforeOwnCall;
    std::function<void(const RecordedEvent&, const std::vector<uint8_t>&)> onDiverged;
    size_t next = 0;
    bool inPlay = false;
    bool diverged = false;
    engine::HookId endOfFrameHook = 0;
  };
  std::unique_ptr<Replay> _replay;
};

}  // namespace net
