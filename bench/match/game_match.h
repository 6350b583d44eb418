#pragma once
// A host and a client world of the real game in one process: both sign in to an in-process backend,
// meet through an in-process session service over the loopback transport and play one match of a
// chosen level. Each human seat is played by the game's autopilot: the bot brain bound to the local
// player in INGAME, steering with the on-screen joystick and taking skills by the choice's buttons.
// Without the client the host plays alone and the empty seat is filled by a bot (the brain on the
// host's bot player). Used by bench_match (the host's cost of a tick) and bench_net_scene (the
// stream the client receives).
//
// The busy scene adds monsters of the three kinds, spawned by the host's runner from the real
// templates at random walkable points around the players, which then chase the players; the
// level's own spawners stay off, so the count is the scene's. Players may be given every skill of
// the pool, the way the game does it: skill points on the host, then each controlling peer's choice
// through the skill manager's remote call.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/joystick.h"
#include "engine/log.h"
#include "engine/navigation/navigation.h"
#include "engine/prefs.h"
#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "game/bot/autopilot.h"
#include "game/bot/bot_controller.h"
#include "game/combat/bullet_controller.h"
#include "game/content/game_setup.h"
#include "game/monsters/monster_controller.h"
#include "game/session/game_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/skill_manager.h"
#include "net/loopback_transport.h"
#include "net/runner.h"
#include "net/service_transport.h"
#include "relay/relay_server.h"
#include "server/backend.h"

namespace bench {

namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;

struct GameMatchOptions {
  // Index into content/levels/levels.json, stored as "CurrentLevel" (1 and up: a quick match).
  int level = 1;
  // Players' base health raised to this (0: as the content says), so monsters cannot end the match.
  int playerHealth = 0;
  // One-way latency (and a fifth of it as jitter) between the session service and the client, both
  // directions; the host sits next to the service.
  double clientLatency = 0.0;
  // The levels' spawners are never switched on (the level-ups of play would add their monsters).
  bool quietSpawners = false;
  // False: no client; the host's session fills the second seat with a bot.
  bool client = true;
  std::string tag = "match";
};

// The level of content/levels with the largest floor area, as its index in levels.json.
inline int LargestLevel(const fs::path& contentDir, std::string* name = nullptr, double* area = nullptr) {
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return nlohmann::json::parse(in);
  };
  const auto list = read(contentDir / "levels" / "levels.json").at("Levels");
  int best = -1;
  double bestArea = -1.0;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto level = read(contentDir / "levels" / (list[i].get<std::string>() + ".json"));
    const auto& size = level.at("floor").at("size");
    const double a = size.at(0).get<double>() * size.at(2).get<double>();
    if (a > bestArea) {
      bestArea = a;
      best = static_cast<int>(i);
      if (name) *name = list[i].get<std::string>();
    }
  }
  if (best < 0) throw std::runtime_error("no levels in " + contentDir.string());
  if (area) *area = bestArea;
  return best;
}

// Runs a function in the host world's update, so what it does is inside the host's timed step.
class HostUpdate final : public engine::Component {
 public:
  std::function<void()> run;
  void OnUpdate() override {
    if (run) run();
  }
};

struct GamePeer {
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::World> world;
  std::shared_ptr<net::LoopbackTransport> transport;
  std::unique_ptr<Bot::Autopilot> autopilot;
};

class GameMatch {
 public:
  explicit GameMatch(const GameMatchOptions& options)
      : _dir(fs::temp_directory_path() / ("orebound-bench-" + options.tag + "-" + std::to_string(::getpid()))),
        _clock(std::make_shared<engine::ManualClock>()),
        _network(0x5eed, _clock) {
    fs::create_directories(_dir);
    const fs::path content = TunedContent(_dir / "content", options);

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

    Sources::Network::GameSetupOptions setup;
    setup.contentDir = content;
    setup.backend.baseURL = "http://127.0.0.1:" + std::to_string(port);
    for (GamePeer* peer : Peers(options.client)) {
      const std::string name = peer == &_host ? "host" : "client";
      engine::WorldOptions worldOptions;
      worldOptions.name = name;
      worldOptions.seed = peer == &_host ? 1 : 2;
      worldOptions.clock = peer->clock;
      worldOptions.log.console = false;
      // In memory: no "CurrentLevel", a fresh device. Set below so both play quick matches.
      peer->world = std::make_unique<engine::World>(std::move(worldOptions));
      engine::WorldScope scope(*peer->world);
      peer->world->Prefs().SetInt("CurrentLevel", options.level);
      // Alone, the host seats its bot soon after it opens the session.
      if (!options.client) Sources::Network::SessionManager::SetBotWaitSeconds(*peer->world, 0.5);
      std::string error;
      if (!Sources::Network::SetUpGame(*peer->world, setup, error)) throw std::runtime_error("content: " + error);
      peer->autopilot = std::make_unique<Bot::Autopilot>(peer == &_host ? 101 : 102);
      peer->transport = _network.CreateTransport(name);
      Sources::Network::NetLauncher::SetRunnerSetup(
          *peer->world, [transport = peer->transport](net::SessionRunner& runner, net::SessionArgs*) {
            runner.SetServiceTransport(std::make_shared<net::ServiceTransport>(transport, "relay"));
          });
      bool started = false;
      std::string failure;
      Sources::Network::StartGame(*peer->world, [&](bool ok, const std::string& message) {
        started = ok;
        if (!ok) failure = message;
      });
      StepUntil([&] { return started || !failure.empty(); }, 20.0, "start-up");
      if (!started) throw std::runtime_error("start-up: " + failure);
    }
    if (options.client && options.clientLatency > 0.0) {
      const net::LinkSettings link{.latency = options.clientLatency, .jitter = options.clientLatency * 0.2};
      _network.SetLinkSettings(*_relayTransport, *_client.transport, link);
      _network.SetLinkSettings(*_client.transport, *_relayTransport, link);
    }
    for (GamePeer* peer : Peers(options.client)) {
      engine::WorldScope scope(*peer->world);
      Sources::Network::MultiplayerManager::Instance()->Launch(false);
      StepFrames(30);
    }
    StepUntil([&] { return StillInGame() && PlayerCount() == 2; }, 60.0, "both players in game");
  }

  ~GameMatch() {
    _client.autopilot.reset();
    _host.autopilot.reset();
    _client.world.reset();
    _host.world.reset();
    _relay.reset();
    if (_backend) _backend->Stop();
    std::error_code ec;
    fs::remove_all(_dir, ec);
  }

  GameMatch(const GameMatch&) = delete;
  GameMatch& operator=(const GameMatch&) = delete;

  // One frame of everything; returns the host world's step time in seconds.
  double Frame() {
    _clock->Advance(kFrame);
    // As the game's program does: the autopilot's frame, then the world's.
    for (GamePeer* peer : {&_host, &_client})
      if (peer->world && peer->autopilot) peer->autopilot->Frame(*peer->world);
    if (_client.world) _client.world->Step(kFrame);
    const auto t0 = std::chrono::steady_clock::now();
    _host.world->Step(kFrame);
    const auto t1 = std::chrono::steady_clock::now();
    _relay->Service();
    return std::chrono::duration<double>(t1 - t0).count();
  }

  // Spawns `count` monsters on the host, the kinds in turn (a third each), at random walkable points
  // between `nearest` and `farthest` metres from the first player. The number spawned.
  int SpawnMonsters(int count, float nearest, float farthest, uint64_t seed) {
    engine::World& w = *_host.world;
    engine::WorldScope scope(w);
    net::SessionRunner* runner = HostRunner();
    const Sources::GameSettings* settings = Sources::GameManager::SettingsOrNull();
    if (!runner || !settings) return 0;
    const std::string kinds[3] = {settings->monster.mele.prefab, settings->monster.range.prefab,
                                  settings->monster.jumper.prefab};
    const engine::Vector3 centre = FirstPlayerPosition();
    engine::Random random(seed);
    int spawned = 0;
    for (int i = 0, attempts = 0; i < count && attempts < count * 50; ++attempts) {
      const engine::Vector2 d = random.InsideUnitCircle();
      if (glm::length(d) < 1e-3f) continue;
      const float r = random.Range(nearest, farthest);
      const engine::Vector3 guess = centre + engine::Vector3{d.x, 0.0f, d.y} * (r / glm::length(d));
      engine::NavMeshHit hit;
      if (!w.Navigation().SamplePosition(guess, 1.0f, hit)) continue;
      net::NetObject* monster = runner->Spawn(kinds[i % 3], hit.position, engine::IdentityRotation(),
                                              net::PlayerSlot::None(), [](net::SessionRunner&, net::NetObject& o) {
                                                // As a spawner does: every monster starts running.
                                                if (auto* c = o.Owner().Get<Sources::Monster::MonsterController>())
                                                  c->Init();
                                              });
      if (!monster) throw std::runtime_error("the host could not spawn " + kinds[i % 3]);
      ++spawned;
      ++i;
    }
    return spawned;
  }

  // With two human seats (a bot takes its own): gives every player every skill of the pool, the way
  // the game does it: the host grants one point per key, then each controlling peer spends them
  // through its skill manager (the remote call), as the choice panel does. Steps until both peers
  // see every player holding every key; the keys held per player.
  int GiveAllSkills() {
    const std::vector<std::string>& pool = Sources::GameManager::SkillPool();
    const int keys = static_cast<int>(pool.size());
    // The autopilots would spend the points on what the choice offers; they wait meanwhile.
    PauseAutopilots(true);
    {
      engine::WorldScope scope(*_host.world);
      for (Sources::Skill::SkillManager* skills : SkillManagers(_host))
        for (int i = 0; i < keys; ++i) skills->AddSkillPoint();
    }
    if (_client.world) StepUntil([&] { return LocalSkillPoints(_client) >= keys; }, 20.0, "skill points on the client");
    for (GamePeer* peer : Peers(_client.world != nullptr)) {
      engine::WorldScope scope(*peer->world);
      for (Sources::Skill::SkillManager* skills : SkillManagers(*peer))
        if (skills->HasInputAuthority())
          for (const std::string& key : pool) skills->AddSkill(key);
    }
    StepUntil([&] { return FewestSkills(_host) == keys && (!_client.world || FewestSkills(_client) == keys); }, 20.0,
              "every skill on every player on both peers");
    PauseAutopilots(false);
    return keys;
  }

  // The host's bullet controllers, one per player.
  std::vector<Sources::BulletController*> HostBulletControllers() {
    engine::WorldScope scope(*_host.world);
    std::vector<Sources::BulletController*> out;
    for (const auto& player : Sources::PlayerManager::AllPlayers())
      if (player)
        if (auto* c = player->Owner().GetInChildren<Sources::BulletController>()) out.push_back(c);
    return out;
  }

  // A component in the host world whose update runs `fn` every frame (until the match ends).
  HostUpdate& OnHostUpdate(std::function<void()> fn) {
    engine::WorldScope scope(*_host.world);
    auto& update = _host.world->CreateObject("BenchHostUpdate").AddComponent<HostUpdate>();
    update.run = std::move(fn);
    return update;
  }

  // The host's view of where the players' bodies are, summed over all (to see they moved).
  engine::Vector3 PlayerPositions() {
    engine::WorldScope scope(*_host.world);
    engine::Vector3 sum{0.0f};
    for (const auto& player : Sources::PlayerManager::AllPlayers())
      if (player && player->body) sum += player->body->transform.Position();
    return sum;
  }

  bool StillInGame() { return InGame(_host) && (!_client.world || InGame(_client)); }
  int PlayerCount() {
    engine::WorldScope scope(*_host.world);
    return static_cast<int>(Sources::PlayerManager::AllPlayers().size());
  }
  // Monsters the match manager of a peer has registered (alive ones: a dead one leaves the list).
  static int MonsterCount(GamePeer& peer) {
    if (!peer.world) return 0;
    engine::WorldScope scope(*peer.world);
    auto* game = Sources::GameManager::Instance();
    return game ? static_cast<int>(game->Monsters().size()) : 0;
  }

  net::SessionRunner* HostRunner() { return Runner(_host); }
  net::SessionRunner* ClientRunner() { return _client.world ? Runner(_client) : nullptr; }
  GamePeer& Host() { return _host; }
  GamePeer& Client() { return _client; }

  // The brains of the host's bot players (the host adds them before the spawn).
  std::vector<Bot::BotController*> HostBotBrains() {
    engine::WorldScope scope(*_host.world);
    std::vector<Bot::BotController*> out;
    for (const auto& player : Sources::PlayerManager::AllPlayers())
      if (player && player->IsBot())
        if (auto* brain = player->Get<Bot::BotController>()) out.push_back(brain);
    return out;
  }
  // The autopilot playing the host's own seat.
  Bot::BotController* HostAutopilot() { return _host.autopilot ? _host.autopilot->Brain() : nullptr; }

 private:
  // The content with an oxygen time long enough that no run reaches the end of the match, and the
  // players' health as asked.
  static fs::path TunedContent(const fs::path& dir, const GameMatchOptions& options) {
    fs::remove_all(dir);
    fs::copy(OREBOUND_CONTENT_DIR, dir, fs::copy_options::recursive);
    std::ifstream in(dir / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    auto settings = nlohmann::json::parse(text.str());
    settings["gameSettings"]["oxygenTime"] = 1.0e6;
    if (options.playerHealth > 0) settings["gameSettings"]["playerSettings"]["baseHealth"] = options.playerHealth;
    std::ofstream(dir / "settings.json") << settings.dump(2);
    if (options.quietSpawners)
      for (const auto& entry : fs::directory_iterator(dir / "levels")) {
        std::ifstream levelIn(entry.path());
        auto level = nlohmann::json::parse(levelIn);
        levelIn.close();
        if (!level.contains("spawnerController")) continue;
        level["spawnerController"]["levelSpawners"] = nlohmann::json::array();
        std::ofstream(entry.path()) << level.dump(2);
      }
    return dir;
  }

  std::vector<GamePeer*> Peers(bool withClient) {
    if (withClient) return {&_host, &_client};
    return {&_host};
  }

  void PauseAutopilots(bool pause) {
    for (GamePeer* peer : Peers(_client.world != nullptr)) {
      engine::WorldScope scope(*peer->world);
      if (Bot::BotController* brain = peer->autopilot ? peer->autopilot->Brain() : nullptr) brain->SetEnabled(!pause);
    }
  }

  static std::vector<Sources::Skill::SkillManager*> SkillManagers(GamePeer& peer) {
    if (!peer.world) return {};
    engine::WorldScope scope(*peer.world);
    std::vector<Sources::Skill::SkillManager*> out;
    for (const auto& player : Sources::PlayerManager::AllPlayers())
      if (player)
        if (auto* s = player->Owner().GetInChildren<Sources::Skill::SkillManager>()) out.push_back(s);
    return out;
  }
  static int LocalSkillPoints(GamePeer& peer) {
    for (Sources::Skill::SkillManager* skills : SkillManagers(peer))
      if (skills->HasInputAuthority()) return skills->SkillPoint.Get();
    return -1;
  }
  // The fewest skills any player holds as this peer sees them (0 until both players are there).
  static int FewestSkills(GamePeer& peer) {
    const auto all = SkillManagers(peer);
    if (all.size() < 2) return 0;
    size_t fewest = SIZE_MAX;
    for (Sources::Skill::SkillManager* skills : all) fewest = std::min(fewest, skills->CurrentSkills.size());
    return static_cast<int>(fewest);
  }

  static net::SessionRunner* Runner(GamePeer& peer) {
    engine::WorldScope scope(*peer.world);
    return peer.world->FindFirst<net::SessionRunner>();
  }

  engine::Vector3 FirstPlayerPosition() {
    for (const auto& player : Sources::PlayerManager::AllPlayers())
      if (player && player->body) return player->body->transform.Position();
    return engine::Vector3{0.0f};
  }

  static bool InGame(GamePeer& peer) {
    if (!peer.world) return false;
    engine::WorldScope scope(*peer.world);
    return Sources::Network::SessionManager::instance() &&
           Sources::Network::SessionManager::State() == Sources::Network::PlayState::INGAME;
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
  GamePeer _host, _client;
};

}  // namespace bench
