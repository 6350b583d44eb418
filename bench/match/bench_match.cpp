// The host's cost of one frame (one tick at 60 Hz) of a quick match in the real level with two human
// players moving: a host and a client world in one process, matched by the session service over the
// loopback transport, signed in to an in-process backend, both steering with the joystick in INGAME.
// Only the host world's step is timed. Target: at most 50 µs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/joystick.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/time.h"
#include "engine/world.h"
#include "game/session/game_manager.h"
#include "game/content/game_setup.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/session_manager.h"
#include "net/loopback_transport.h"
#include "net/runner.h"
#include "net/service_transport.h"
#include "relay/relay_server.h"
#include "server/backend.h"

namespace {

namespace fs = std::filesystem;
namespace SN = Sources::Network;

constexpr double kFrame = 1.0 / 60.0;

// The content with an oxygen time long enough that no benchmark run reaches the end of the match.
fs::path LongMatchContent(const fs::path& dir) {
  fs::remove_all(dir);
  fs::copy(OREBOUND_CONTENT_DIR, dir, fs::copy_options::recursive);
  std::ifstream in(dir / "settings.json");
  std::stringstream text;
  text << in.rdbuf();
  auto settings = nlohmann::json::parse(text.str());
  settings["gameSettings"]["oxygenTime"] = 1.0e6;
  std::ofstream(dir / "settings.json") << settings.dump(2);
  return dir;
}

struct Peer {
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::World> world;
  std::shared_ptr<net::LoopbackTransport> transport;
};

class Match {
 public:
  Match()
      : _dir(fs::temp_directory_path() / ("orebound-bench-match-" + std::to_string(::getpid()))),
        _clock(std::make_shared<engine::ManualClock>()),
        _network(0x5eed, _clock) {
    fs::create_directories(_dir);
    const fs::path content = LongMatchContent(_dir / "content");

    server::BackendOptions backendOptions;
    backendOptions.db = "sqlite:" + (_dir / "backend.db").string();
    backendOptions.http.port = 0;
    backendOptions.http.threads = 1;
    _backend = std::make_unique<server::Backend>(backendOptions, server::MakeBackendLogger("error"));
    const uint16_t port = _backend->Start();

    engine::LogOptions relayLog;
    relayLog.name = "relay";
    relayLog.console = false;
    _relayLog = std::make_unique<engine::Log>(relayLog);
    _relayTransport = _network.CreateTransport("relay");
    _relayTransport->Listen("relay");
    _relay = std::make_unique<relay::RelayServer>(*_relayTransport, *_relayLog, _clock);

    SN::GameSetupOptions setup;
    setup.contentDir = content;
    setup.backend.baseURL = "http://127.0.0.1:" + std::to_string(port);
    for (Peer* peer : {&_host, &_client}) {
      const std::string name = peer == &_host ? "host" : "client";
      engine::WorldOptions options;
      options.name = name;
      options.seed = peer == &_host ? 1 : 2;
      options.clock = peer->clock;
      options.log.console = false;
      // In memory: no "CurrentLevel", a fresh device. Set below so both play quick matches.
      peer->world = std::make_unique<engine::World>(std::move(options));
      engine::WorldScope scope(*peer->world);
      peer->world->Prefs().SetInt("CurrentLevel", 1);
      std::string error;
      if (!SN::SetUpGame(*peer->world, setup, error)) throw std::runtime_error("content: " + error);
      peer->transport = _network.CreateTransport(name);
      SN::NetLauncher::SetRunnerSetup(*peer->world, [transport = peer->transport](net::SessionRunner& runner,
                                                                                   net::SessionArgs*) {
        runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(transport, "relay"));
      });
      bool started = false;
      std::string failure;
      SN::StartGame(*peer->world, [&](bool ok, const std::string& message) {
        started = ok;
        if (!ok) failure = message;
      });
      StepUntil([&] { return started || !failure.empty(); }, 20.0, "start-up");
      if (!started) throw std::runtime_error("start-up: " + failure);
    }
    for (Peer* peer : {&_host, &_client}) {
      engine::WorldScope scope(*peer->world);
      SN::MultiplayerManager::Instance()->Launch(false);
      StepFrames(30);
    }
    StepUntil([&] { return InGame(_host) && InGame(_client); }, 60.0, "both players in game");
  }

  ~Match() {
    _client.world.reset();
    _host.world.reset();
    _relay.reset();
    if (_backend) _backend->Stop();
    std::error_code ec;
    fs::remove_all(_dir, ec);
  }

  // Steers both players; every second they turn by a quarter, so they walk a square.
  void Steer() {
    const float angle = static_cast<float>(std::floor(_frame / 60.0)) * 1.5707963f;
    for (Peer* peer : {&_host, &_client}) {
      if (!peer->world) continue;
      engine::WorldScope scope(*peer->world);
      auto* game = Sources::GameManager::Instance();
      if (game && game->floatingJoystick) game->floatingJoystick->SetDirection({std::cos(angle), std::sin(angle)});
    }
  }

  // One frame of everything; returns the host world's step time in seconds.
  double Frame() {
    Steer();
    ++_frame;
    _clock->Advance(kFrame);
    if (_client.world) _client.world->Step(kFrame);
    const auto t0 = std::chrono::steady_clock::now();
    _host.world->Step(kFrame);
    const auto t1 = std::chrono::steady_clock::now();
    _relay->Service();
    return std::chrono::duration<double>(t1 - t0).count();
  }

  // The host's view of where the players' bodies are, summed over all (to see they moved).
  engine::Vector3 PlayerPositions() {
    engine::WorldScope scope(*_host.world);
    engine::Vector3 sum{0.0f};
    for (const auto& player : Sources::PlayerManager::AllPlayers())
      if (player && player->body) sum += player->body->transform.Position();
    return sum;
  }

  bool StillInGame() { return InGame(_host) && InGame(_client); }
  int PlayerCount() {
    engine::WorldScope scope(*_host.world);
    return static_cast<int>(Sources::PlayerManager::AllPlayers().size());
  }

 private:
  static bool InGame(Peer& peer) {
    engine::WorldScope scope(*peer.world);
    return SN::SessionManager::instance() && SN::SessionManager::State() == SN::PlayState::INGAME;
  }
  void StepFrames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // Frames with a little real time between them, for the backend's answers.
  template <class Pred>
  void StepUntil(Pred done, double realSeconds, const char* what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error(std::string("timed out: ") + what);
      Frame();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  fs::path _dir;
  std::shared_ptr<engine::ManualClock> _clock;
  net::LoopbackNetwork _network;
  std::unique_ptr<server::Backend> _backend;
  std::unique_ptr<engine::Log> _relayLog;
  std::unique_ptr<net::LoopbackTransport> _relayTransport;
  std::unique_ptr<relay::RelayServer> _relay;
  Peer _host, _client;
  uint64_t _frame = 0;
};

void BM_HostTickTwoPlayersMoving(benchmark::State& state) {
  std::unique_ptr<Match> match;
  try {
    match = std::make_unique<Match>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // Settle into play (the first skill choice opens 5 s in) before timing.
  for (int i = 0; i < 600; ++i) match->Frame();
  double moved = 0.0;
  engine::Vector3 last = match->PlayerPositions();
  for (auto _ : state) {
    state.SetIterationTime(match->Frame());
    const engine::Vector3 now = match->PlayerPositions();
    moved += glm::length(now - last);
    last = now;
  }
  // Metres the players' bodies moved per second of play, as the host sees it (both walk, so > 0).
  state.counters["moved_m_per_s"] = moved / (static_cast<double>(state.iterations()) * kFrame);
  if (!match->StillInGame()) state.SkipWithError("the match left INGAME while measuring");
  state.counters["players"] = match->PlayerCount();
}
BENCHMARK(BM_HostTickTwoPlayersMoving)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
