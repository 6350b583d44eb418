/*
 * Builds and plays one match in the calling thread and hands its outcome back as a MatchResult.
 * RunMatch makes a Match, whose Run checks the spec, sets up the session service and the worlds,
 * then steps frames until the host's match-ended callback has stored the record. Set-up and play
 * report failure by throwing, and Run turns the exception into the result's error text. The
 * network and the session service share one manual clock, while each world has its own; a frame
 * moves them all by the same step. Code that touches a world first makes it current with a
 * WorldScope.
 */
#include "sim/match_harness.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/http_client.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/scene.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "game/backend/requests.h"
#include "game/bot/autopilot.h"
#include "game/content/game_setup.h"
#include "game/session/game_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/experience_system.h"
#include "net/loopback_transport.h"
#include "net/runner.h"
#include "net/service_transport.h"
#include "relay/relay_server.h"
#include "server/backend.h"

namespace sim {

namespace fs = std::filesystem;
namespace SN = Sources::Network;

namespace {

constexpr double kFrame = 1.0 / 60.0;

// The independent random streams of one match, each seeded from the match's seed.
enum class Stream : uint64_t { HostWorld = 1, ClientWorld, HostAutopilot, ClientAutopilot, Network, Conditions };

// The enum value is the index mixed in, so Network (5) advances the match seed by 5 + 1 = 6 steps.
// Renumbering the streams would change what every existing seed plays.
uint64_t SeedOf(uint64_t matchSeed, Stream stream) { return MixSeed(matchSeed, static_cast<uint64_t>(stream)); }

// One seat's world and what drives it. In a one-player match the client's world, transport and
// autopilot stay null, so code that visits both peers has to test for that.
struct Peer {
  std::string name;
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::World> world;
  std::shared_ptr<net::LoopbackTransport> transport;
  std::unique_ptr<Bot::Autopilot> autopilot;
};

double OxygenTime(const fs::path& contentDir) {
  std::ifstream in(contentDir / "settings.json");
  if (!in) throw std::runtime_error("cannot read " + (contentDir / "settings.json").string());
  // With exceptions turned off, malformed JSON comes back as a discarded value, which gets its own
  // message below.
  const auto settings = nlohmann::json::parse(in, nullptr, false);
  if (settings.is_discarded()) throw std::runtime_error("settings.json is not valid JSON");
  const auto game = settings.find("gameSettings");
  if (game == settings.end() || !game->contains("oxygenTime") || !(*game)["oxygenTime"].is_number())
    throw std::runtime_error("settings.json has no gameSettings.oxygenTime");
  return (*game)["oxygenTime"].get<double>();
}

class Match {
 public:
  Match(const MatchSpec& plan, SimBackend& backend)
      : _spec(plan),
        _backend(backend),
        _clock(std::make_shared<engine::ManualClock>()),
        _network(SeedOf(plan.seed, Stream::Network), _clock) {}

  ~Match() {
    // Worlds first, while the transports and the session service they reach are still there.
    for (Peer* peer : {&_client, &_host}) {
      // The autopilot goes before the world it plays in, and the world is torn down while it is
      // the current one.
      peer->autopilot.reset();
      if (peer->world) {
        engine::WorldScope scope(*peer->world);
        peer->world.reset();
      }
    }
    _relay.reset();
  }

  // A bad level or player count returns before anything is built, with zero game seconds. Any
  // later failure still reports how long the host ran.
  MatchResult Run() {
    MatchResult result;
    if (_spec.level < 1 || _spec.level > 4) {
      result.error = "level " + std::to_string(_spec.level) + " is not one of 1..4";
      return result;
    }
    if (_spec.players != 1 && _spec.players != 2) {
      result.error = "players must be 1 or 2";
      return result;
    }
    try {
      // A limit of zero or less means the default: an oxygen time of 300 gives 420 seconds. It is
      // a reading of the host's clock, so start-up and play draw on the same allowance.
      _limit = _spec.timeLimitSeconds > 0.0 ? _spec.timeLimitSeconds : OxygenTime(_spec.contentDir) + 120.0;
      SetUp();
      Play();
      result.ok = true;
      result.record = std::move(_record);
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    result.gameSeconds = _host.clock->Now();
    return result;
  }

 private:
  // The host must come first: Frame steps the host's world without a null check, and frames
  // already run while the peers are being started one by one.
  std::vector<Peer*> Peers() {
    if (_spec.players == 2) return {&_host, &_client};
    return {&_host};
  }

  void SetUp() {
    engine::LogOptions relayLog;
    relayLog.name = "relay";
    relayLog.console = false;
    _relayLog = std::make_unique<engine::Log>(relayLog);
    _relayTransport = _network.CreateTransport("relay");
    if (!_relayTransport->Listen("relay")) throw std::runtime_error("the session service cannot listen");
    _relay = std::make_unique<relay::RelayServer>(*_relayTransport, *_relayLog, _clock);

    SN::GameSetupOptions setup;
    setup.contentDir = _spec.contentDir;
    if (fs::exists(_spec.contentDir / "backend.json")) {
      std::string error;
      BackendSettings settings;
      if (!ReadBackendSettings(_spec.contentDir / "backend.json", settings, error))
        throw std::runtime_error("content: " + error);
      setup.backend = settings;
    }
    // The process's own backend replaces whatever address backend.json gives; the other settings
    // from that file stay.
    setup.backend.baseURL = _backend.Url();

    _host.name = "host";
    _client.name = "client";
    for (Peer* peer : Peers()) {
      const bool host = peer == &_host;
      engine::WorldOptions options;
      options.name = peer->name;
      options.seed = SeedOf(_spec.seed, host ? Stream::HostWorld : Stream::ClientWorld);
      options.clock = peer->clock;
      options.log.console = false;
      // No prefs file: a fresh device in memory every match.
      peer->world = std::make_unique<engine::World>(std::move(options));
      engine::WorldScope scope(*peer->world);
      // Present, the key makes the lobby a quick match of that level (its index in levels.json).
      peer->world->Prefs().SetInt("CurrentLevel", _spec.level - 1);
      if (_spec.players == 1) SN::SessionManager::SetBotWaitSeconds(*peer->world, 0.5);
      std::string error;
      if (!SN::SetUpGame(*peer->world, setup, error)) throw std::runtime_error("content: " + error);
      peer->autopilot =
          std::make_unique<Bot::Autopilot>(SeedOf(_spec.seed, host ? Stream::HostAutopilot : Stream::ClientAutopilot));
      peer->transport = _network.CreateTransport(peer->name);
      // The callback holds its own reference to the peer's transport, so it can build a service
      // transport whenever a runner is set up.
      SN::NetLauncher::SetRunnerSetup(
          *peer->world, [transport = peer->transport](net::SessionRunner& runner, net::SessionArgs*) {
            runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(transport, "relay"));
          });
      if (host) {
        Sources::GameManager::MatchEnded(*peer->world).Add([this](const Sources::MatchOutcome& o) { OnMatchEnded(o); });
        if (_spec.onHostWorld) _spec.onHostWorld(*peer->world);
      }
      bool started = false;
      std::string failure;
      SN::StartGame(*peer->world, [&](bool ok, const std::string& message) {
        started = ok;
        // An empty message is replaced because the wait below recognises failure only by non-empty
        // text.
        if (!ok) failure = message.empty() ? "unknown failure" : message;
      });
      StepUntil([&] { return started || !failure.empty(); }, "start-up of the " + peer->name);
      if (!started) throw std::runtime_error("start-up of the " + peer->name + ": " + failure);
    }
    // Applied only once both worlds have started, and to each direction separately. A one-player
    // match ignores the conditions.
    if (_spec.players == 2 && _spec.net.Active()) {
      const net::LinkSettings link = _spec.net.ToLinkSettings();
      _network.SetLinkSettings(*_relayTransport, *_client.transport, link);
      _network.SetLinkSettings(*_client.transport, *_relayTransport, link);
    }
    for (Peer* peer : Peers()) {
      engine::WorldScope scope(*peer->world);
      SN::MultiplayerManager::Instance()->Launch(false);
      // Thirty frames are half a second of game time, so the host's launch is well under way
      // before the client launches.
      for (int i = 0; i < 30; ++i) Frame();
    }
  }

  void Play() {
    StepUntil([&] { return _ended; }, "the end of the match");
  }

  // Only the first outcome counts. The record falls back to an empty level name, mode "?" or team
  // level 0 when the object behind it is not found. Duration is rounded to hundredths, so 83.246
  // becomes 83.25, and is 0 if the host was never seen in play.
  void OnMatchEnded(const Sources::MatchOutcome& outcome) {
    if (_ended) return;
    _ended = true;
    engine::World& world = *_host.world;
    const auto* game = Sources::GameManager::Instance();
    const engine::Scene* scene = game ? game->Owner().GetScene() : nullptr;
    auto* experience = world.FindFirst<Sources::ExperienceSystem>(true);
    net::SessionRunner* runner = world.FindFirst<net::SessionRunner>();
    const double end = _host.clock->Now();
    _record = {
        {"level", scene ? scene->Name() : std::string()},
        {"levelIndex", _spec.level},
        {"seed", _spec.seed},
        {"seats", _spec.players},
        {"mode", runner ? net::SessionModeName(runner->Mode()) : "?"},
        {"outcome", outcome.complete ? "complete" : "failed"},
        {"stones", outcome.stones},
        {"goal", outcome.goal},
        {"durationSeconds", std::round((end - (_inGameAt ? *_inGameAt : end)) * 100.0) / 100.0},
        {"teamLevel", experience ? experience->Level.Get() : 0},
    };
    // Raised once the fields are filled in; Run moves the record out after Play returns.
    Sources::GameManager::MatchReport(world).Raise(_record);
  }

  bool HostInGame() {
    engine::WorldScope scope(*_host.world);
    return SN::SessionManager::instance() && SN::SessionManager::State() == SN::PlayState::INGAME;
  }

  // One frame of everything, in a fixed order: the autopilots, the client, the host, the service.
  void Frame() {
    _clock->Advance(kFrame);
    for (Peer* peer : Peers())
      if (peer->world && peer->autopilot) {
        engine::WorldScope scope(*peer->world);
        peer->autopilot->Frame(*peer->world);
      }
    // The client has no world yet while the host starts up.
    if (_client.world) StepDeterministic(*_client.world, *_client.clock);
    StepDeterministic(*_host.world, *_host.clock);
    _relay->Service();
    // Keeps the first frame after which the host is in play, the start point for the record's
    // duration.
    if (!_inGameAt && HostInGame()) _inGameAt = _host.clock->Now();
  }

  // The condition is tested before the limit, so a match that ends on the last permitted frame
  // still counts.
  template <class Pred>
  void StepUntil(Pred done, const std::string& what) {
    while (!done()) {
      if (_host.clock->Now() >= _limit)
        throw std::runtime_error("no " + what + " within " + std::to_string(static_cast<int>(_limit)) +
                                 " game seconds");
      Frame();
    }
  }

  const MatchSpec& _spec;
  SimBackend& _backend;
  // Declared before the network, whose initialiser takes this clock.
  std::shared_ptr<engine::ManualClock> _clock;
  net::LoopbackNetwork _network;
  std::unique_ptr<engine::Log> _relayLog;
  std::unique_ptr<net::LoopbackTransport> _relayTransport;
  std::unique_ptr<relay::RelayServer> _relay;
  Peer _host, _client;
  double _limit = 0.0;
  std::optional<double> _inGameAt;
  bool _ended = false;
  nlohmann::json _record;
};

}  // namespace

// Arithmetic wraps modulo 2^64. Adding 1 to the index keeps seed 0 with index 0 from staying 0
// through all the steps.
uint64_t MixSeed(uint64_t seed, uint64_t index) {
  // splitmix64's finaliser over the seed advanced by `index + 1` golden-ratio steps.
  uint64_t z = seed + (index + 1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct SimBackend::Impl {
  std::unique_ptr<server::Backend> backend;
  std::string url;
};

SimBackend::SimBackend() : _impl(std::make_unique<Impl>()) {
  server::BackendOptions options;
  options.db = "sqlite::memory:";
  // Port 0 lets the system pick a free port; Start returns the number that goes into the URL.
  options.http.port = 0;
  options.http.threads = 2;
  _impl->backend = std::make_unique<server::Backend>(options, server::MakeBackendLogger("error"));
  _impl->url = "http://127.0.0.1:" + std::to_string(_impl->backend->Start());
}

SimBackend::~SimBackend() {
  if (_impl->backend) _impl->backend->Stop();
}

const std::string& SimBackend::Url() const { return _impl->url; }

MatchResult RunMatch(const MatchSpec& plan, SimBackend& backend) {
  Match match(plan, backend);
  return match.Run();
}

void StepDeterministic(engine::World& world, engine::ManualClock& clock) {
  engine::WorldScope scope(world);
  engine::HttpClient& http = engine::HttpClient::Of(world);
  // Polls again after each wait and leaves only when no request is unfinished, so answers arrive
  // before the step whatever their real delay.
  for (;;) {
    http.Poll();
    if (http.Unfinished() == 0) break;
    http.Wait(5);
  }
  // `clock` is the world's own: the step advances it.
  (void)clock;
  world.Step(kFrame);
}

}  // namespace sim
