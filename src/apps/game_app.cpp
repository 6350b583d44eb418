#include "apps/game_app.h"
#include "apps/session_failure.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/joystick.h"
#include "engine/log.h"
#include "engine/math.h"
#include "engine/platform.h"
#include "engine/prefs.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/backend/requests.h"
#include "game/mining/ore_vein.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/session/game_manager.h"
#include "game/content/game_setup.h"
#include "game/session/level_controller.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/scene_load_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/experience_system.h"
#include "game/skills/skill_choose_panel.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/lobby_page.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "net/relay_wire.h"
#include "net/runner.h"
#include "net/service_transport.h"
#include "net/udp_transport.h"
#include "relay/relay_server.h"
#include "server/backend.h"

namespace orebound_app {

// ---------------------------------------------------------------------------------------------
// Option checks

std::string CheckProfileName(const std::string& name) {
  const bool ok = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
  return ok ? std::string{} : std::string{"a profile name is 1-32 letters, digits, '_' or '-'"};
}

namespace {

bool ParsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

bool IsIpv4(std::string_view host) {
  int parts = 0;
  size_t pos = 0;
  while (true) {
    const size_t dot = host.find('.', pos);
    const std::string_view part = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }) &&
         host.front() != '-' && host.front() != '.';
}

}  // namespace

std::string CheckRelayAddress(const std::string& address) {
  const std::string what = "a session service address is a.b.c.d:PORT or localhost:PORT (port 1-65535)";
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return what;
  const std::string_view host = std::string_view(address).substr(0, colon);
  int port = 0;
  if (!ParsePort(std::string_view(address).substr(colon + 1), port)) return what;
  if (host != "localhost" && !IsIpv4(host)) return what;
  return {};
}

std::string CheckBackendUrl(const std::string& url) {
  const std::string what = "a backend URL is http://HOST[:PORT][/PATH] or https://…, without user, query or fragment";
  std::string_view rest(url);
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return what;
  }
  if (url.find_first_of("?#@ \t\r\n\\") != std::string::npos) return what;
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  std::string_view host = authority;
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    int port = 0;
    if (!ParsePort(authority.substr(colon + 1), port)) return what;
    host = authority.substr(0, colon);
  }
  if (!IsHostName(host)) return what;
  if (!std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("/-._~%").find(static_cast<char>(c)) != std::string_view::npos;
      }))
    return what;
  return {};
}

namespace {

using namespace std::chrono_literals;
namespace SN = Sources::Network;

std::atomic<bool> g_stop{false};
extern "C" void OnStopSignal(int) { g_stop = true; }

constexpr double kFrameSeconds = 1.0 / 60.0;
// Real seconds start-up (account look-up, lobby load) may take.
constexpr double kStartUpLimit = 60.0;
// Game seconds from a launch to INGAME, and beyond the oxygen time from INGAME to the lobby.
constexpr double kMatchSlack = 120.0;
// Session failures of one match (connection lost, start refused) before the run gives up.
constexpr int kMaxSessionFailures = 3;
// Pauses of the autopilot, game seconds: before pressing start in the lobby, before claiming the
// result, before picking a skill, and between changes of the wandering direction.
constexpr double kLobbyPause = 1.0;
constexpr double kClaimPause = 2.0;
constexpr double kSkillPause = 0.5;
constexpr double kWanderPeriod = 1.5;

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

const char* ModeName(net::SessionMode mode) {
  switch (mode) {
    case net::SessionMode::SinglePlayer:
      return "single player";
    case net::SessionMode::Host:
      return "host";
    case net::SessionMode::Client:
      return "client";
    case net::SessionMode::HostOrClient:
      return "host or client";
  }
  return "?";
}

// The embedded session service on the default address, serviced every frame.
struct EmbeddedRelay {
  std::unique_ptr<engine::Log> log;
  std::shared_ptr<engine::SteadyClock> clock = std::make_shared<engine::SteadyClock>();
  std::unique_ptr<net::UdpTransport> udp;
  std::unique_ptr<relay::RelayServer> server;
};

enum class RelayProbe { Answered, Silent };

// Whether a session service answers the handshake at `address` within `seconds`.
RelayProbe ProbeRelay(const std::string& address, double seconds) {
  net::UdpTransportSettings settings;
  settings.connectTimeoutSeconds = seconds;
  settings.maxMessageBytes = net::relay_wire::kMaxMessageBytes;
  auto udp = std::make_shared<net::UdpTransport>(settings);
  net::ServiceTransport service(udp, address);
  service.JoinLobby();
  engine::SteadyClock clock;
  const double until = clock.Now() + seconds + 0.5;
  while (clock.Now() < until) {
    service.Service();
    net::TransportEvent event;
    while (service.Poll(event)) {
      if (event.kind == net::TransportEvent::Kind::Session) service.TakeSessionEvent();
    }
    if (service.IsReady()) return RelayProbe::Answered;
    if (service.IsLost()) return RelayProbe::Silent;
    std::this_thread::sleep_for(5ms);
  }
  return RelayProbe::Silent;
}

class GameApp {
 public:
  explicit GameApp(const AppOptions& options) : _options(options) {}
  ~GameApp() { TearDown(); }
  GameApp(const GameApp&) = delete;
  GameApp& operator=(const GameApp&) = delete;
  int Run();

 private:
  // Steps of a run.
  bool StartBackend();
  bool StartRelay();
  bool CreateWorld();
  bool OpenReport();
  void ListenToTheGame();
  // The world goes first, while everything its listeners reach is still there; then the services.
  void TearDown();
  void OnLogLine(const engine::LogLine& line);
  int Fail(const std::string& message);

  // The game's events.
  void OnMatchEnded(const Sources::MatchOutcome& outcome);
  void OnSessionEnded(net::ShutdownReason reason, const std::string& message);
  void OnConnectFailed(net::ConnectFailReason reason);
  void OnResultPosted(const std::vector<PlayerResult>& results, const MatchFinishResponse& response);
  void WriteReport(const Sources::MatchOutcome& outcome);
  void SampleNetwork();

  // Every frame.
  void Frame();
  bool FastFrame() const;
  void Narrate();
  void NarratePlayers();
  void NarrateOxygen();
  void Autopilot();
  void Wander();
  std::optional<int> CheckMatch();

  void Say(const std::string& text);
  double Now() const { return _world->Time().GameTime(); }
  net::SessionRunner* Runner() const;

  AppOptions _options;
  std::string _backendUrl;
  std::unique_ptr<server::Backend> _backend;
  EmbeddedRelay _relay;
  bool _relayEmbedded = false;

  std::shared_ptr<engine::ManualClock> _clock;
  std::deque<std::string> _tail;  // the last log lines, for failure messages
  std::unique_ptr<engine::World> _world;
  size_t _logListener = 0;
  bool _tearingDown = false;
  std::ofstream _report;

  // Start-up.
  bool _started = false;
  std::optional<std::string> _startError;
  // A level scene that could not be built during the run.
  std::optional<std::string> _contentFault;
  std::string _contentError;

  // The match in progress.
  int _matchesDone = 0;
  bool _inMatch = false;
  double _matchStart = 0.0;
  double _matchDeadline = 0.0;
  bool _resultSeen = false;
  double _resultAt = 0.0;
  bool _claimed = false;
  int _sessionFailures = 0;
  std::string _lastFailure;
  std::optional<std::string> _connectFailure;
  bool _sessionAnnounced = false;
  std::optional<SN::PlayState> _lastState;
  std::map<const void*, std::pair<int, bool>> _seenPlayers;  // player → (id, name printed)
  std::optional<int> _lastLevel;
  double _playStart = 0.0;
  // The network's figures as last seen while the session ran (it may be gone at the match's end).
  nlohmann::json _network = nlohmann::json::object();
  std::string _mode;
  int _oxygenQuarter = 4;  // quarters of oxygen left last reported
  std::optional<double> _lobbyShownAt;
  bool _tutorialAnnounced = false;

  // Autopilot.
  double _nextWander = 0.0;
  std::optional<double> _skillPanelAt;
  engine::Vector2 _direction{0.0f};
  std::optional<engine::Vector3> _lastPosition;
  double _walked = 0.0;
};

net::SessionRunner* GameApp::Runner() const {
  auto* manager = SN::MultiplayerManager::Instance();
  if (!manager || !manager->Launcher) return nullptr;
  return manager->Launcher->Runner.Get();
}

void GameApp::Say(const std::string& text) {
  std::printf("[%8.2fs] %s\n", _world ? Now() : 0.0, text.c_str());
  std::fflush(stdout);
}

int GameApp::Fail(const std::string& message) {
  std::fprintf(stderr, "orebound: %s\n", message.c_str());
  if (!_tail.empty() && !_options.verbose) {
    std::fprintf(stderr, "orebound: the last lines of the game's log:\n");
    for (const auto& line : _tail) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  std::fflush(stderr);
  return 1;
}

bool GameApp::StartBackend() {
  if (!_options.backendUrl.empty()) {
    _backendUrl = Trimmed(_options.backendUrl);
    return true;
  }
  try {
    server::BackendOptions backendOptions;
    backendOptions.db = server::DefaultDatabaseUrl();
    backendOptions.http.bind = "127.0.0.1";
    backendOptions.http.port = 0;
    backendOptions.http.threads = 1;
    auto log = spdlog::get("backend");
    if (!log) log = server::MakeBackendLogger(_options.verbose ? "info" : "error");
    _backend = std::make_unique<server::Backend>(backendOptions, log);
    const uint16_t port = _backend->Start();
    _backendUrl = "http://127.0.0.1:" + std::to_string(port);
    return true;
  } catch (const std::exception& e) {
    Fail(std::string("cannot start the embedded backend: ") + e.what());
    return false;
  }
}

bool GameApp::StartRelay() {
  if (_options.relayGiven) return true;
  engine::LogOptions logOptions;
  logOptions.name = "relay";
  logOptions.keep = 0;
  logOptions.console = _options.verbose;
  _relay.log = std::make_unique<engine::Log>(logOptions);
  net::UdpTransportSettings settings;
  settings.maxMessageBytes = net::relay_wire::kMaxMessageBytes;
  _relay.udp = std::make_unique<net::UdpTransport>(settings);
  // A free port means nothing can answer there: serve it ourselves. A taken one must be a session
  // service (another game's embedded one, or orebound-relay), else the address is unusable.
  if (_relay.udp->Listen(_options.relayAddress)) {
    _relay.server = std::make_unique<relay::RelayServer>(*_relay.udp, *_relay.log, _relay.clock);
    _relayEmbedded = true;
    return true;
  }
  _relay.udp.reset();
  if (ProbeRelay(_options.relayAddress, 2.0) == RelayProbe::Answered) return true;
  Fail("the port of " + _options.relayAddress +
       " is taken by something that is not a session service; pass --relay HOST:PORT");
  return false;
}

bool GameApp::CreateWorld() {
  const auto profileDir = engine::Platform::UserDataDir() / "profiles" / _options.profile;
  std::error_code ec;
  std::filesystem::create_directories(profileDir, ec);
  if (ec) {
    Fail("cannot create the profile folder " + profileDir.string() + ": " + ec.message());
    return false;
  }
  engine::WorldOptions worldOptions;
  worldOptions.name = _options.profile;
  worldOptions.seed = _options.seed;
  _clock = std::make_shared<engine::ManualClock>();
  worldOptions.clock = _clock;
  worldOptions.prefsFile = profileDir / "prefs.json";
  worldOptions.profileDir = profileDir;
  worldOptions.log.console = false;
  _world = std::make_unique<engine::World>(std::move(worldOptions));
  _logListener = _world->Log().AddListener([this](const engine::LogLine& line) { OnLogLine(line); });
  Sources::Network::SessionManager::SetBotWaitSeconds(*_world, _options.botWaitSeconds);
  return true;
}

bool GameApp::OpenReport() {
  if (_options.reportFile.empty()) return true;
  _report.open(_options.reportFile, std::ios::app);
  if (!_report) {
    Fail("cannot open the report file " + _options.reportFile.string());
    return false;
  }
  return true;
}

void GameApp::ListenToTheGame() {
  engine::World& world = *_world;
  Sources::GameManager::MatchEnded(world).Add([this](const Sources::MatchOutcome& o) { OnMatchEnded(o); });
  SN::MultiplayerManager::SessionEnded(world).Add(
      [this](net::ShutdownReason reason, const std::string& message) { OnSessionEnded(reason, message); });
  SN::MultiplayerManager::ConnectFailed(world).Add([this](net::ConnectFailReason r) { OnConnectFailed(r); });
  Game::UI::ResultPage::ResultPosted(world).Add(
      [this](const std::vector<PlayerResult>& results, const MatchFinishResponse& response) {
        OnResultPosted(results, response);
      });
}

void GameApp::TearDown() {
  _tearingDown = true;
  if (_world) {
    _world->Log().RemoveListener(_logListener);
    engine::WorldScope scope(*_world);
    _world.reset();
  }
  _relay.server.reset();
  _relay.udp.reset();
  _relay.log.reset();
  if (_backend) {
    _backend->Stop();
    _backend->Wait();
    _backend.reset();
  }
}

void GameApp::OnLogLine(const engine::LogLine& line) {
  const char* level = line.level == engine::LogLevel::Info      ? "info"
                      : line.level == engine::LogLevel::Warning ? "warning"
                                                                : "error";
  if (_options.verbose) {
    std::fprintf(stderr, "[%8.2fs] %s: %s\n", _world ? Now() : 0.0, level, line.text.c_str());
  }
  _tail.push_back(std::string(level) + ": " + line.text);
  if (_tail.size() > 25) _tail.pop_front();
}

void GameApp::OnConnectFailed(net::ConnectFailReason reason) {
  if (_tearingDown || !_inMatch || _resultSeen) return;
  _connectFailure = std::string(net::ConnectFailReasonName(reason));
}

void GameApp::OnSessionEnded(net::ShutdownReason, const std::string& message) {
  if (_tearingDown || !_inMatch || _resultSeen) return;
  // Failures of the session before its result: every failed attempt ends in a session end.
  ++_sessionFailures;
  _lastFailure = SessionFailureText(_connectFailure, message, _options.relayAddress);
  _connectFailure.reset();
  Say("session ended before the result: " + _lastFailure);
  _sessionAnnounced = false;
}

void GameApp::OnResultPosted(const std::vector<PlayerResult>& results, const MatchFinishResponse& response) {
  if (_tearingDown) return;
  for (const PlayerResult& r : results) Say("  score for " + r.user_id.value_or("?"));
  if (!response.Data) return;
  for (const PlayerRank& rank : *response.Data)
    Say(fmt::format("scores posted: {} is rank {} with {}", rank.Name.value_or("?"), rank.Rank, rank.Score));
}

void GameApp::OnMatchEnded(const Sources::MatchOutcome& outcome) {
  if (_tearingDown || _resultSeen) return;
  NarrateOxygen();
  _resultSeen = true;
  _resultAt = Now();
  _sessionFailures = 0;
  Say(fmt::format("match over: mission {}, {} of {} stones; you walked {:.0f} m",
                  outcome.complete ? "complete" : "failed", outcome.stones, outcome.goal, _walked));
  const UserData progress;  // level and experience live in the preference store
  Say(fmt::format("result: level {}, experience {}/{}", progress.Level(), progress.Exp(), progress.Level() * 100));
  if (net::SessionRunner* runner = Runner(); runner && runner->IsServer()) Say("posting the scores to the backend");
  WriteReport(outcome);
}

void GameApp::SampleNetwork() {
  net::SessionRunner* runner = Runner();
  if (!runner || !runner->IsRunning()) return;
  const net::RunnerStats& stats = runner->Stats();
  // The host's figures are those of its first remote player's connection.
  net::TransportStats link;
  if (runner->IsClient()) {
    link = runner->ConnectionStats();
  } else {
    for (net::PlayerSlot slot : runner->ActivePlayers())
      if (slot != runner->LocalPlayer()) {
        link = runner->ConnectionStats(slot);
        break;
      }
  }
  _mode = ModeName(runner->Mode());
  _network = {{"roundTripMs", std::round(link.rttSeconds * 1000.0 * 10.0) / 10.0},
              {"snapshotsReceived", stats.snapshotsReceived},
              {"predictionCorrections", stats.predictionCorrections},
              {"largestCorrection", stats.largestCorrection},
              {"resimulatedTicks", stats.resimulatedTicks},
              {"packetLoss", link.loss}};
}

void GameApp::WriteReport(const Sources::MatchOutcome& outcome) {
  if (!_report.is_open()) return;
  SampleNetwork();
  const auto* game = Sources::GameManager::Instance();
  const engine::Scene* scene = game ? game->Owner().GetScene() : nullptr;
  auto* experience = _world->FindFirst<Sources::ExperienceSystem>(true);
  nlohmann::json record = {
      {"profile", _options.profile},
      {"level", scene ? scene->Name() : std::string()},
      {"mode", _mode},
      {"outcome", outcome.complete ? "complete" : "failed"},
      {"stones", outcome.stones},
      {"goal", outcome.goal},
      {"durationSeconds", std::round((Now() - _playStart) * 100.0) / 100.0},
      {"teamLevel", experience ? experience->Level.Get() : 0},
      {"network", _network},
  };
  // Each area adds its own counts.
  Sources::GameManager::MatchReport(*_world).Raise(record);
  _report << record.dump() << '\n';
  _report.flush();
  if (!_report) std::fprintf(stderr, "orebound: writing the report file %s failed\n", _options.reportFile.c_str());
}

bool GameApp::FastFrame() const {
  if (_options.realtime) return false;
  // Only the play of a single-player match runs ahead of the wall clock: nothing there waits for a
  // peer, the session service or the backend. The steps around it (registration, result post) keep
  // real time.
  net::SessionRunner* runner = Runner();
  if (!runner || !runner->IsRunning() || !runner->IsSinglePlayer()) return false;
  if (!SN::SessionManager::instance() || SN::SessionManager::State() != SN::PlayState::INGAME) return false;
  auto* game = Sources::GameManager::Instance();
  return game && !game->MatchEndedOnce() && !_resultSeen;
}

void GameApp::Frame() {
  Narrate();
  if (_options.autopilot) Autopilot();
}

void GameApp::Narrate() {
  if (!_started) return;
  // The lobby, and the tutorial that skips it.
  auto* lobby = Sources::Lobby::LobbyPage::Instance();
  if (lobby && !_tutorialAnnounced && !_inMatch && _matchesDone == 0 && Sources::Lobby::LobbyPage::IsTutorial()) {
    _tutorialAnnounced = true;
    Say("no finished match on this profile: the tutorial starts");
  }

  net::SessionRunner* runner = Runner();
  if (!_inMatch && runner) {
    _inMatch = true;
    _matchStart = Now();
    _matchDeadline = _matchStart + (_options.matchTimeLimit > 0 ? _options.matchTimeLimit : kMatchSlack);
    _resultSeen = false;
    _claimed = false;
    _sessionAnnounced = false;
    _lastState.reset();
    _seenPlayers.clear();
    _lastLevel.reset();
    _oxygenQuarter = 4;
    _network = nlohmann::json::object();
    _mode.clear();
    _playStart = Now();
    _lobbyShownAt.reset();
    _lastPosition.reset();
    _walked = 0.0;
  }
  if (runner && runner->IsRunning() && !_sessionAnnounced) {
    _sessionAnnounced = true;
    const auto& session = runner->Session();
    const bool quick =
        !runner->IsSinglePlayer() && session.properties.count("custom") && session.properties.at("custom") == 0;
    std::string what = runner->IsSinglePlayer()
                           ? "tutorial, single player"
                           : std::string(quick ? "quick match" : "named lobby") + ", " + ModeName(runner->Mode());
    if (runner->IsClient()) {
      Say("session started (" + what + "): joined \"" + session.name + "\"");
    } else if (!runner->IsSinglePlayer()) {
      Say("session started (" + what + "): hosting \"" + session.name + "\"");
    } else {
      Say("session started (" + what + ")");
    }
  }

  if (SN::SessionManager::instance()) {
    const SN::PlayState state = SN::SessionManager::State();
    if (!_lastState || *_lastState != state) {
      _lastState = state;
      Say("play state " + std::string(SN::PlayStateName(state)));
      if (state == SN::PlayState::INGAME) _playStart = Now();
      if (state == SN::PlayState::INGAME && _options.matchTimeLimit <= 0) {
        const auto* game = Sources::GameManager::Instance();
        const double oxygen = game && game->settings ? game->settings->oxygenTime : 0.0;
        _matchDeadline = Now() + oxygen + kMatchSlack;
      }
    }
  }
  if (_inMatch) {
    NarratePlayers();
    auto* experience = _world->FindFirst<Sources::ExperienceSystem>();
    if (experience && SN::SessionManager::State() == SN::PlayState::INGAME) {
      const int level = experience->Level;
      if (_lastLevel && level > *_lastLevel) Say("level up: the team is level " + std::to_string(level));
      _lastLevel = level;
    }
    NarrateOxygen();
    if (Sources::Player* me = Sources::Player::local();
        me && me->body && SN::SessionManager::State() == SN::PlayState::INGAME) {
      const auto position = me->body->transform.Position();
      if (_lastPosition) _walked += glm::length(position - *_lastPosition);
      _lastPosition = position;
    }
    SampleNetwork();
  }

  // The session is gone: after the claim a match is done (a client's may end first, when its host
  // claims sooner); before the result it failed, and matchmaking starts again.
  if (_inMatch && !runner && !SN::SessionManager::instance() && (_claimed || !_resultSeen)) {
    if (_resultSeen) {
      ++_matchesDone;
      Say("back in the lobby (" + std::to_string(_matchesDone) + " match" + (_matchesDone == 1 ? "" : "es") +
          " played)");
    }
    _inMatch = false;
  }
}

void GameApp::NarratePlayers() {
  for (const auto& ref : Sources::PlayerManager::AllPlayers()) {
    Sources::Player* player = ref.Get();
    if (!player) continue;
    auto [it, added] = _seenPlayers.try_emplace(player, player->PlayerID(), false);
    if (added) {
      const auto pos = player->Owner().transform.Position();
      if (player->IsBot()) {
        Say(fmt::format("a bot spawned at ({:.1f}, {:.1f})", pos.x, pos.z));
      } else {
        Say(fmt::format("player {} spawned: {} at ({:.1f}, {:.1f})", player->PlayerID(),
                        player->isLocalPlayer ? "you" : "another player", pos.x, pos.z));
      }
    }
    if (!it->second.second && player->UserName && !player->IsBot()) {
      it->second.second = true;
      Say(fmt::format("player {} is \"{}\"", player->PlayerID(), *player->UserName));
    }
  }
}

void GameApp::NarrateOxygen() {
  auto* bar = _world->FindFirst<Sources::OxygenBarController>();
  if (!bar || SN::SessionManager::State() != SN::PlayState::INGAME) return;
  const auto* game = Sources::GameManager::Instance();
  const float total = game && game->settings ? game->settings->oxygenTime : 0.0f;
  if (total <= 0.0f) return;
  const float left = std::clamp(bar->CurrentValue() / total, 0.0f, 1.0f);
  const int quarter = static_cast<int>(std::ceil(left * 4.0f - 1e-4f));
  if (quarter < _oxygenQuarter) {
    _oxygenQuarter = quarter;
    Say(quarter == 0 ? std::string("oxygen ran out") : fmt::format("oxygen {}% left", quarter * 25));
  }
}

void GameApp::Autopilot() {
  if (!_started) return;
  auto& time = *_world;
  // The lobby menu: start matchmaking after a short look at it.
  auto* lobby = Sources::Lobby::LobbyPage::Instance();
  const bool wantMore = _options.matches == 0 || _matchesDone < _options.matches;
  auto* matchmaking = Game::UI::PageManager::GetPage<Sources::Lobby::MatchmakingPage>("Matchmaking");
  // A visible matchmaking page relaunches by itself after a failed connection.
  const bool relaunching = matchmaking && matchmaking->IsVisible();
  if (lobby && !_inMatch && !Runner() && !relaunching && wantMore && !Sources::Lobby::LobbyPage::IsTutorial()) {
    if (!_lobbyShownAt) {
      _lobbyShownAt = Now();
      Say("lobby menu shown");
    } else if (Now() - *_lobbyShownAt >= kLobbyPause) {
      Say("autopilot: start matchmaking");
      lobby->ButtonStartMatchmaking();
      _lobbyShownAt.reset();
    }
  }

  // The skill choice: close it after a short look (picking comes with the skills themselves).
  if (auto* panel = time.FindFirst<Sources::Skill::SkillChoosePanel>(true); panel && panel->IsShown()) {
    if (!_skillPanelAt) {
      _skillPanelAt = Now();
      std::string offered;
      for (const auto& key : panel->OfferedSkills()) offered += (offered.empty() ? "" : ", ") + key;
      Say("skill choice offered: " + offered);
    } else if (Now() - *_skillPanelAt >= kSkillPause) {
      Say("autopilot: close the skill choice");
      panel->Hide();
      _skillPanelAt.reset();
    }
  } else {
    _skillPanelAt.reset();
  }

  // The result page: claim after a pause (also when the host has already ended the session).
  if (_resultSeen && !_claimed && Now() - _resultAt >= kClaimPause) {
    if (auto* result = time.FindFirst<Game::UI::ResultPage>(true)) {
      _claimed = true;
      Say("autopilot: claim");
      result->OnClaimClick();
    }
  }

  Wander();
}

void GameApp::Wander() {
  auto* game = Sources::GameManager::Instance();
  engine::OnScreenJoystick* stick = game ? game->floatingJoystick.Get() : nullptr;
  if (!stick) return;
  const bool playing =
      SN::SessionManager::instance() && SN::SessionManager::State() == SN::PlayState::INGAME && !game->MatchEndedOnce();
  if (!playing) {
    if (_direction != engine::Vector2{0.0f}) {
      _direction = engine::Vector2{0.0f};
      stick->SetDirection(_direction);
    }
    return;
  }
  if (Now() < _nextWander) return;
  _nextWander = Now() + kWanderPeriod;
  auto& random = _world->Random();
  // Mostly toward a vein that still has ore (where the stones are), sometimes anywhere.
  engine::Vector2 direction{0.0f};
  Sources::Player* me = Sources::Player::local();
  if (me && me->body && random.Range(0, 4) != 0) {
    const auto from = me->body->transform.Position();
    std::vector<engine::Vector3> veins;
    for (const auto& vein : game->Mines())
      if (vein && vein->CurrentOreAmount() > 0) veins.push_back(vein->Owner().transform.Position());
    if (!veins.empty()) {
      const auto to = veins[static_cast<size_t>(random.Range(0, static_cast<int>(veins.size())))];
      direction = engine::Vector2{to.x - from.x, to.z - from.z};
    }
  }
  if (glm::length(direction) < 0.5f) {
    const float angle = random.Range(0.0f, 6.2831853f);
    direction = {std::cos(angle), std::sin(angle)};
  }
  _direction = glm::normalize(direction);
  stick->SetDirection(_direction);
}

std::optional<int> GameApp::CheckMatch() {
  if (_startError) return Fail("start-up failed: " + *_startError);
  if (_contentFault) return Fail("content fault: " + *_contentFault);
  if (!_started) return std::nullopt;
  if (_options.matches > 0 && _matchesDone >= _options.matches) {
    Say(fmt::format("done: {} match{} played", _matchesDone, _matchesDone == 1 ? "" : "es"));
    return 0;
  }
  if (_sessionFailures >= kMaxSessionFailures) return Fail("session failure: " + _lastFailure);
  if (_inMatch && Now() > _matchDeadline)
    return Fail(fmt::format(
        "the match did not end within {:.0f} s of game time (play state {})", _matchDeadline - _matchStart,
        SN::SessionManager::instance() ? SN::PlayStateName(SN::SessionManager::State()) : std::string_view("none")));
  return std::nullopt;
}

int GameApp::Run() {
  if (!StartBackend()) return 1;
  if (!StartRelay()) return 1;
  if (!OpenReport()) return 1;
  if (!CreateWorld()) return 1;
  engine::World& world = *_world;
  engine::WorldScope scope(world);

  Say(fmt::format("orebound (headless) on profile \"{}\", backend {}{}, session service {}{}", _options.profile,
                  _backendUrl, _backend ? " (embedded)" : "", _options.relayAddress,
                  _relayEmbedded ? " (embedded)" : ""));

  SN::GameSetupOptions setup;
  setup.contentDir = _options.contentDir;
  {
    std::string error;
    BackendSettings backend;
    if (!ReadBackendSettings(_options.contentDir / "backend.json", backend, error))
      return Fail("content fault: " + error);
    backend.baseURL = _backendUrl;
    setup.backend = backend;
  }
  if (std::string error; !SN::SetUpGame(world, setup, error)) return Fail("content fault: " + error);
  SN::SceneLoadManager::LevelLoadFailed(world).Add([this](int, const std::string& level) {
    _contentFault = "the level \"" + level + "\" could not be built";
  });
  ListenToTheGame();
  const std::string relayAddress = _options.relayAddress;
  SN::NetLauncher::SetRunnerSetup(world, [relayAddress](net::SessionRunner& runner, net::SessionArgs*) {
    runner.Settings().serviceAddress = relayAddress;
  });
  SN::StartGame(world, [this](bool ok, const std::string& message) {
    if (!ok) {
      _startError = message.empty() ? std::string("unknown failure") : message;
      return;
    }
    _started = true;
    if (auto* account = AccountManager::Instance(); account && account->model.data) {
      const UserData& data = *account->model.data;
      Say(fmt::format("signed in as \"{}\" ({}), level {}", data.Name.value_or("?"), data.UserID.value_or("?"),
                      data.Level()));
    }
  });

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  engine::SteadyClock wall;
  const double startedAt = wall.Now();
  double lastFrame = wall.Now();
  double nextFrame = lastFrame;
  while (!g_stop) {
    double dt = kFrameSeconds;
    if (!FastFrame()) {
      const double now = wall.Now();
      if (now < nextFrame) std::this_thread::sleep_for(std::chrono::duration<double>(nextFrame - now));
      const double start = wall.Now();
      dt = std::clamp(start - lastFrame, 0.0, 0.25);
      nextFrame = std::max(nextFrame + kFrameSeconds, start);
      lastFrame = start;
    } else {
      lastFrame = nextFrame = wall.Now();
    }
    world.Step(dt);
    if (_relay.server) _relay.server->Service();
    Frame();
    if (auto status = CheckMatch()) return *status;
    if (!_started && wall.Now() - startedAt > kStartUpLimit)
      return Fail(fmt::format("start-up did not finish within {:.0f} s (is the backend at {} reachable?)",
                              kStartUpLimit, _backendUrl));
  }
  Say("stopped by a signal");
  return _options.matches > 0 ? 1 : 0;
}

}  // namespace

int RunGame(const AppOptions& options) {
  GameApp app(options);
  return app.Run();
}

}  // namespace orebound_app
