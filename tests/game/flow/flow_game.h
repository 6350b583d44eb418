#pragma once
// Whole-game peers for the flow tests: the content set up with SetUpGame, the start and lobby scenes,
// the session service in the process and, when asked, the real backend on a fresh SQLite file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "engine/prefs.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "flow_net.h"
#include "game/backend/account_manager.h"
#include "game/bot/autopilot.h"
#include "game/content/game_setup.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/scene_load_manager.h"
#include "game/session/session_manager.h"
#include "game/ui/result_page.h"
#include "server/backend.h"
#include "support/files.h"

namespace flow_testing {

// A copy of the authored content that a test may edit.
class ContentCopy {
 public:
  ContentCopy() : _dir("orebound-flow-content") {
    std::filesystem::copy(OREBOUND_CONTENT_DIR, _dir.path() / "content", std::filesystem::copy_options::recursive);
  }
  std::filesystem::path path() const { return _dir.path() / "content"; }
  void Edit(const std::filesystem::path& relative, const std::function<void(nlohmann::json&)>& edit) {
    const auto file = path() / relative;
    nlohmann::json doc = nlohmann::json::parse(testing_support::ReadFile(file));
    edit(doc);
    testing_support::WriteFile(file, doc.dump(2));
  }
  // Gives a level `count` spawn points (and as many players).
  void SetSpawnPoints(const std::string& level, int count) {
    Edit(std::filesystem::path("levels") / (level + ".json"), [count](nlohmann::json& doc) {
      auto& points = doc["levelManager"]["spawnPoints"];
      points = nlohmann::json::array();
      for (int i = 0; i < count; ++i) points.push_back({-3.0 + 2.0 * i, 0.0, -15.0});
      doc["gameManager"]["playerCount"] = count;
    });
  }

 private:
  testing_support::TempDir _dir;
};

// The backend in this process, on 127.0.0.1 and an ephemeral port.
class InProcessBackend {
 public:
  InProcessBackend() : _dir("orebound-flow-backend") {
    server::BackendOptions options;
    options.db = "sqlite:" + (_dir.path() / "backend.db").string();
    options.http.port = 0;
    options.http.threads = 2;
    _backend = std::make_unique<server::Backend>(options, server::MakeBackendLogger("error"));
    _port = _backend->Start();
  }
  ~InProcessBackend() {
    _backend->Stop();
    _backend->Wait();
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(_port); }
  server::Store& store() { return _backend->store(); }

 private:
  testing_support::TempDir _dir;
  std::unique_ptr<server::Backend> _backend;
  uint16_t _port = 0;
};

struct GamePeer {
  net_testing::Peer* peer = nullptr;
  // Plays this peer's matches when set (FlowGame::Autopilot), framed after every step.
  std::unique_ptr<Bot::Autopilot> autopilot;
  engine::World& world() const { return *peer->world; }
  engine::Log& log() const { return peer->world->Log(); }

  // Runs `fn` with this peer's world current.
  template <class Fn>
  auto In(Fn&& fn) const {
    engine::WorldScope scope(world());
    return fn();
  }
  Sources::Network::MultiplayerManager* manager() const {
    return In([] { return Sources::Network::MultiplayerManager::Instance(); });
  }
  Sources::Network::PlayState State() const {
    return In([] { return Sources::Network::SessionManager::State(); });
  }
  // In `state` with a session manager (State() reads MATCHMAKING without one).
  bool InState(Sources::Network::PlayState state) const { return HasSessionManager() && State() == state; }
  bool HasSessionManager() const {
    return In([] { return Sources::Network::SessionManager::instance() != nullptr; });
  }
  size_t PlayerCount() const {
    return In([] { return Sources::PlayerManager::AllPlayers().size(); });
  }
  // Hosts the named lobby `lobby`, with no listener.
  void HostLobby(const std::string& lobby) const {
    In([&lobby, this] {
      manager()->CreateCustomLobby(lobby, nullptr);
      return 0;
    });
  }
  // The lobby's launch: the tutorial, or a quick match.
  void Launch(bool isTutorial) const {
    In([isTutorial, this] {
      manager()->Launch(isTutorial);
      return 0;
    });
  }
  net::SessionRunner* runner() const {
    auto* m = manager();
    return m && m->Launcher ? m->Launcher->Runner.Get() : nullptr;
  }
};

// Preferences of a player who has played before (no tutorial).
inline std::function<void(engine::PreferenceStore&)> AtLevel(int index) {
  return [index](engine::PreferenceStore& prefs) { prefs.SetInt("CurrentLevel", index); };
}

class FlowGame {
 public:
  explicit FlowGame(bool withBackend) {
    if (withBackend) backend = std::make_unique<InProcessBackend>();
  }

  // A peer with the game set up; `prefs` runs before anything is loaded.
  GamePeer& Add(const std::string& name, const std::function<void(engine::PreferenceStore&)>& prefs = {}) {
    auto p = std::make_unique<GamePeer>();
    p->peer = &net.AddPeer(name);
    engine::WorldScope scope(p->world());
    if (prefs) prefs(p->world().Prefs());
    Sources::Network::GameSetupOptions options;
    options.contentDir = content.path();
    options.backend.baseURL = backend ? backend->BaseURL() : "http://127.0.0.1:9";
    options.backend.connectTimeoutSeconds = 2.0;
    std::string error;
    EXPECT_TRUE(Sources::Network::SetUpGame(p->world(), options, error)) << error;
    peers.push_back(std::move(p));
    return *peers.back();
  }

  // The start-up of the game: account looked up or registered, then the lobby.
  bool Start(GamePeer& p) {
    bool finished = false, ok = false;
    std::string message;
    Sources::Network::StartGame(p.world(), [&](bool good, const std::string& m) {
      finished = true;
      ok = good;
      message = m;
    });
    EXPECT_TRUE(StepUntil([&] { return finished; }, 3000, true)) << "start-up did not finish";
    EXPECT_TRUE(ok) << message;
    return ok;
  }

  // The start and lobby scenes without the account check: the account is set by hand.
  void LoadDirect(GamePeer& p, const std::string& userID) {
    // The account page of the start scene waits for a player who never comes.
    Game::UI::SetAccountAutopilot(p.world(), std::nullopt);
    p.In([&] {
      auto& scenes = p.world().Scenes();
      scenes.LoadSceneAsync("Start").OnCompleted([&p, userID](engine::Scene*) {
        UserData data;
        data.UserID = userID;
        data.Name = userID + "-name";
        if (auto* account = AccountManager::Instance()) account->model.data = data;
        p.world().Scenes().LoadSceneAsync("Lobby").OnCompleted(
            [&p](engine::Scene* lobby) { p.world().Scenes().SetActiveScene(lobby); });
      });
      return 0;
    });
    EXPECT_TRUE(StepUntil([&] { return p.manager() != nullptr && p.world().Scenes().GetSceneByName("Lobby"); }));
  }

  // A peer at `level` with its start and lobby scenes loaded and the account "<name>-id" set by hand.
  GamePeer& AddLoaded(const std::string& name, int level) {
    GamePeer& p = Add(name, AtLevel(level));
    LoadDirect(p, name + "-id");
    return p;
  }

  // The game's autopilot plays `p`'s matches from now on, its choices drawn from `seed`.
  Bot::Autopilot& Autopilot(GamePeer& p, uint64_t seed) {
    p.autopilot = std::make_unique<Bot::Autopilot>(seed);
    return *p.autopilot;
  }

  void Step() {
    net.Step();
    for (auto& p : peers)
      if (p->autopilot) p->autopilot->Frame(p->world());
  }
  // Steps until `done` holds, at most `frames` frames; `realTime` gives HTTP answers time to come.
  bool StepUntil(const std::function<bool()>& done, int frames = 1200, bool realTime = false) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      Step();
      if (realTime) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void StepFrames(int n) {
    for (int i = 0; i < n; ++i) Step();
  }

  ContentCopy content;
  std::unique_ptr<InProcessBackend> backend;
  FlowNet net;
  std::vector<std::unique_ptr<GamePeer>> peers;
};

inline Game::UI::ResultPage* ResultPageOf(const GamePeer& p) {
  return p.In([] { return engine::World::Current().FindFirst<Game::UI::ResultPage>(true); });
}

// The result page has finished fading in.
inline bool ResultShown(const GamePeer& p) {
  Game::UI::ResultPage* page = ResultPageOf(p);
  auto* group = page ? page->Owner().Get<engine::CanvasGroup>() : nullptr;
  return group && group->alpha > 0.99f;
}

}  // namespace flow_testing
