#include "sim/replay.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/http_client.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "game/backend/requests.h"
#include "game/content/game_setup.h"
#include "game/replay/match_recorder.h"
#include "game/replay/match_recording.h"
#include "game/session/game_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_manager.h"
#include "net/loopback_transport.h"
#include "net/runner.h"
#include "net/service_transport.h"
#include "relay/relay_server.h"
#include "sim/match_harness.h"

namespace sim {

namespace fs = std::filesystem;
namespace SN = Sources::Network;
namespace SR = Sources::Replay;

namespace {

constexpr double kFrame = 1.0 / 60.0;
// Game seconds the host may take from its start-up to its session's start.
constexpr double kStartLimitSeconds = 120.0;

// What differs between two end states, key by key (the whole values when they are not objects).
std::string Differences(const nlohmann::json& recorded, const nlohmann::json& replayed) {
  std::string out;
  for (auto it = recorded.begin(); it != recorded.end(); ++it) {
    const auto other = replayed.find(it.key());
    if (other != replayed.end() && *other == it.value()) continue;
    out += "  " + it.key() + ": recorded " + it.value().dump() + ", replayed " +
           (other == replayed.end() ? std::string("nothing") : other->dump()) + "\n";
  }
  for (auto it = replayed.begin(); it != replayed.end(); ++it)
    if (!recorded.contains(it.key())) out += "  " + it.key() + ": not recorded, replayed " + it.value().dump() + "\n";
  return out;
}

// Stands in for the hands of the host's player: makes the calls the player made in a frame's
// update at the place in the update order the autopilot's brain has (it is made the way the
// autopilot makes its brain, when the local player is in a level).
class ReplayHand final : public engine::Component {
 public:
  engine::Ref<Sources::Player> player;
  void OnUpdate() override {
    if (net::SessionRunner* runner = net::SessionRunner::Current(); runner && runner->IsReplaying())
      runner->ReplayOwnCalls();
  }
};

// The host alone, headless, fast-forwarded: the game set up on a fresh in-memory device, its
// session started as a replay of the recorded stream.
class ReplayRun {
 public:
  ReplayRun(const SR::Recording& recording, const ReplayOptions& options, SimBackend& backend)
      : _recording(recording),
        _stream(std::make_shared<net::RunnerRecord>(recording.stream)),
        _options(options),
        _backend(backend),
        _clock(std::make_shared<engine::ManualClock>()),
        _network(1, _clock) {}

  ~ReplayRun() {
    if (_world) {
      engine::WorldScope scope(*_world);
      _world.reset();
    }
    _relay.reset();
  }

  // The end state reached, or nothing (with `error`) when the match could not be played back.
  std::optional<nlohmann::json> Play(std::string& error) {
    if (!SetUp(error)) return std::nullopt;
    // The session starts as a replay; from its first update on, one frame per recorded frame.
    if (!StepUntil([&] { return Runner() && Runner()->IsReplaying(); }, kStartLimitSeconds)) {
      error = "the host did not start its session within " + std::to_string(static_cast<int>(kStartLimitSeconds)) +
              " game seconds";
      return std::nullopt;
    }
    // Set-up at its own pace, then the match frame by frame as recorded (the frame that entered
    // play is stepped already when set-up had to be waited for).
    const bool waited = !Runner()->ReplayInPlay();
    if (!StepUntil([&] { return Runner() && Runner()->ReplayInPlay(); }, kStartLimitSeconds)) {
      error = "the host did not enter play within " + std::to_string(static_cast<int>(kStartLimitSeconds)) +
              " game seconds";
      return std::nullopt;
    }
    const std::vector<double> frames = _stream->FrameTimes();
    for (size_t i = waited ? 1 : 0; i < frames.size(); ++i) Frame(frames[i]);
    if (!_end) {
      error = "the replayed match did not end";
      return std::nullopt;
    }
    return _end;
  }

  // Where the replay's state first differed from the recorded one; empty when it never did.
  const std::string& Divergence() const { return _divergence; }

 private:
  net::SessionRunner* Runner() {
    engine::WorldScope scope(*_world);
    return net::SessionRunner::Current();
  }

  bool SetUp(std::string& error) {
    engine::LogOptions relayLog;
    relayLog.name = "relay";
    relayLog.console = false;
    _relayLog = std::make_unique<engine::Log>(relayLog);
    _relayTransport = _network.CreateTransport("relay");
    if (!_relayTransport->Listen("relay")) {
      error = "the session service cannot listen";
      return false;
    }
    _relay = std::make_unique<relay::RelayServer>(*_relayTransport, *_relayLog, _clock);

    SN::GameSetupOptions setup;
    setup.contentDir = _options.contentDir;
    if (fs::exists(_options.contentDir / "backend.json")) {
      BackendSettings settings;
      if (!ReadBackendSettings(_options.contentDir / "backend.json", settings, error)) return false;
      setup.backend = settings;
    }
    setup.backend.baseURL = _backend.Url();

    engine::WorldOptions worldOptions;
    worldOptions.name = "host";
    worldOptions.seed = _recording.stream.seed;
    worldOptions.clock = _hostClock;
    worldOptions.log.console = false;
    _world = std::make_unique<engine::World>(std::move(worldOptions));
    engine::WorldScope scope(*_world);
    _world->Prefs().SetInt("CurrentLevel", _recording.header.level);
    SN::SessionManager::SetBotWaitSeconds(*_world, _recording.header.botWaitSeconds);
    if (!SN::SetUpGame(*_world, setup, error)) return false;
    _transport = _network.CreateTransport("host");
    const bool alone = _recording.header.singlePlayer;
    SN::NetLauncher::SetRunnerSetup(*_world, [this, alone](net::SessionRunner& runner, net::SessionArgs* args) {
      runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(_transport, "relay"));
      runner.SetStateDigest(SR::StateDigest);
      if (!args) return;
      args->mode = alone ? net::SessionMode::SinglePlayer : net::SessionMode::Host;
      args->transport = nullptr;
      args->replay = _stream;
      // The player chose a skill on the choice panel, which closed as the choice was made.
      args->beforeOwnCall = [](const net::RecordedEvent& e) {
        net::SessionRunner* r = net::SessionRunner::Current();
        net::NetObject* object = r ? r->FindObject(e.object) : nullptr;
        if (!object || e.component >= object->NetComponents().size()) return;
        if (!dynamic_cast<Sources::Skill::SkillManager*>(object->NetComponents()[e.component])) return;
        if (auto* panel = engine::World::Current().FindFirst<Sources::Skill::SkillChoosePanel>(true)) panel->Hide();
      };
      args->onDiverged = [this](const net::RecordedEvent& recorded, const std::vector<uint8_t>& replayed) {
        _divergence = "replay: diverged at tick " + std::to_string(recorded.tick) + " (game time " +
                      std::to_string(recorded.gameTime) + "): " + SR::DigestDifference(recorded.bytes, replayed);
      };
    });
    Sources::GameManager::MatchEnded(*_world).Add([this](const Sources::MatchOutcome& outcome) {
      if (!_end) _end = SR::MatchEndState(*_world, outcome);
    });
    bool started = false;
    std::string failure;
    SN::StartGame(*_world, [&](bool ok, const std::string& message) {
      started = ok;
      if (!ok) failure = message.empty() ? "unknown failure" : message;
    });
    if (!StepUntil([&] { return started || !failure.empty(); }, kStartLimitSeconds) || !started) {
      error = "start-up of the host: " + (failure.empty() ? std::string("no answer") : failure);
      return false;
    }
    SN::MultiplayerManager::Instance()->Launch(alone);
    return true;
  }

  void PlaceHand() {
    Sources::Player* me = Sources::Player::local();
    ReplayHand* hand = _hand.Get();
    if (hand && hand->player.Get() != me) {
      _world->Destroy(&hand->Owner());
      hand = nullptr;
    }
    Sources::GameManager* game = Sources::GameManager::Instance();
    if (hand || !me || !game) return;
    engine::SceneObject& object = _world->Construct(
        "ReplayHand", &game->Owner(), [&](engine::SceneObject& o) { o.AddComponent<ReplayHand>().player = me; });
    object.transform.SetParent(nullptr);
    _hand = object.Get<ReplayHand>();
  }

  // One frame: the backend's answers first (as the recording harness does), then the world.
  void Frame(double dt) {
    _clock->Advance(dt);
    {
      engine::WorldScope scope(*_world);
      PlaceHand();
      engine::HttpClient& http = engine::HttpClient::Of(*_world);
      for (;;) {
        http.Poll();
        if (http.Unfinished() == 0) break;
        http.Wait(5);
      }
      _world->Step(dt);
    }
    _relay->Service();
  }

  template <class Pred>
  bool StepUntil(Pred done, double limitSeconds) {
    for (double t = 0.0; !done(); t += kFrame) {
      if (t >= limitSeconds) return false;
      Frame(kFrame);
    }
    return true;
  }

  const SR::Recording& _recording;
  std::shared_ptr<net::RunnerRecord> _stream;
  const ReplayOptions& _options;
  SimBackend& _backend;
  std::shared_ptr<engine::ManualClock> _clock;
  std::shared_ptr<engine::ManualClock> _hostClock = std::make_shared<engine::ManualClock>();
  net::LoopbackNetwork _network;
  std::unique_ptr<engine::Log> _relayLog;
  std::unique_ptr<net::LoopbackTransport> _relayTransport;
  std::unique_ptr<relay::RelayServer> _relay;
  std::shared_ptr<net::LoopbackTransport> _transport;
  std::unique_ptr<engine::World> _world;
  std::optional<nlohmann::json> _end;
  std::string _divergence;
  engine::Ref<ReplayHand> _hand;
};

}  // namespace

int RunReplay(const fs::path& file, const ReplayOptions& options, SimBackend& backend, std::ostream& out,
              std::ostream& err) {
  SR::Recording recording;
  std::string error;
  if (!SR::ReadRecording(file, recording, error)) {
    err << "orebound-sim: " << error << "\n";
    return 1;
  }
  const auto hash = SR::ContentHash(options.contentDir, error);
  if (!hash) {
    err << "orebound-sim: " << error << "\n";
    return 1;
  }
  if (*hash != recording.header.contentHash) {
    err << "orebound-sim: " << file.string() << " was recorded with other content than " << options.contentDir.string()
        << " (content hash " << std::hex << recording.header.contentHash << ", here " << *hash << std::dec
        << "); it cannot be replayed on this content\n";
    return 1;
  }
  ReplayRun run(recording, options, backend);
  const std::optional<nlohmann::json> end = run.Play(error);
  if (!run.Divergence().empty()) out << run.Divergence() << "\n";
  if (!end) {
    out << "replay: " << error << "; recorded end state " << recording.end.dump() << "\n";
    return 1;
  }
  if (*end == recording.end) {
    const auto& e = *end;
    out << "replay: same end state (outcome " << e.value("outcome", "") << ", stones " << e.value("stones", 0) << ", "
        << e.value("positions", nlohmann::json::array()).size() << " players' positions to 1/1000 m)\n";
    return 0;
  }
  out << "replay: the end state differs from the recorded one\n" << Differences(recording.end, *end);
  return 1;
}

}  // namespace sim
