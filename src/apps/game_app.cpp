/*
 * Runs one game from start-up to exit status, tying together the services, the world, the
 * narration, the autopilot and the watchdog. Run() brings up the services, the report file and the
 * world in that order, sets up and starts the game, then hands control to the frame loop, which
 * calls back into FastFrame() and AfterStep(). The game's events and AfterStep() write to one
 * shared RunState, from which the autopilot and the watchdog take their decisions. Teardown
 * happens in the destructor, after Run() has returned its status.
 */
#include "apps/game_app.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/autopilot.h"
#include "apps/embedded_services.h"
#include "apps/narration.h"
#include "apps/run_state.h"
#include "apps/watchdog.h"
#include "engine/log.h"
#include "engine/platform.h"
#include "engine/scene.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/backend/requests.h"
#include "game/content/game_setup.h"
#include "game/replay/match_recorder.h"
#include "game/session/fast_forward.h"
#include "game/session/game_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/scene_load_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/experience_system.h"
#include "game/ui/result_page.h"

namespace orebound_app {

namespace {

namespace SN = Sources::Network;

// Set by the signal handler and read by the frame loop at the top of each pass, so a stop takes
// effect between frames.
std::atomic<bool> g_stop{false};
// Little is allowed inside a signal handler, so it sets the flag and leaves all other work to the
// loop.
extern "C" void OnStopSignal(int) { g_stop = true; }

class GameApp {
 public:
  GameApp(const AppOptions& options, FrameView* view)
      : _options(options),
        _view(view),
        _watchdog(options, view != nullptr),
        _narrator(_options, _state, _watchdog),
        _autopilot(_options, _state, _narrator) {}
  ~GameApp() { TearDown(); }
  GameApp(const GameApp&) = delete;
  GameApp& operator=(const GameApp&) = delete;
  int Run();

 private:
  bool CreateWorld();
  bool OpenReport();
  void ListenToTheGame();
  // The world goes first, while everything its listeners reach is still there; then the services.
  void TearDown();
  void OnLogLine(const engine::LogLine& line);
  int Fail(const std::string& message);

  void OnMatchEnded(const Sources::MatchOutcome& outcome);
  nlohmann::json MatchRecord(const Sources::MatchOutcome& outcome);
  void WriteReport(const nlohmann::json& record);
  bool FastFrame() const;
  std::optional<int> AfterStep();

  // A copy of the caller's options. The members below are handed references to this, to _state and
  // to each other, so their order of declaration matters and the object must not be copied.
  AppOptions _options;
  // Borrowed from the caller, and null in a headless run.
  FrameView* _view;
  EmbeddedServices _services;
  RunState _state;
  Watchdog _watchdog;
  Narrator _narrator;
  Autopilot _autopilot;

  std::shared_ptr<engine::ManualClock> _clock;
  std::deque<std::string> _tail;  // the last log lines, for failure messages
  std::unique_ptr<engine::World> _world;
  // The handle from AddListener, needed to take the log listener off again in TearDown().
  size_t _logListener = 0;
  // Set before the world is destroyed, so that events raised by its destruction are ignored by the
  // listeners that check it.
  bool _tearingDown = false;
  std::ofstream _report;
  engine::SteadyClock _wall;
  double _startedAt = 0.0;
};

}  // namespace

// Chooses who answers the account page. Headless with no name gives an unset name and true, a
// window with a name gives that name and false, and a window without one gives nullopt, which
// leaves the page to the person.
std::optional<Game::UI::AccountAutopilot> AccountAnswers(const AppOptions& options, bool windowed) {
  // Nobody at a headless run, nor at the autopilot's: the run answers the account page itself.
  if (!windowed || options.autopilot) return Game::UI::AccountAutopilot{options.name, true};
  // A person at the window reads the privacy panel; a name given on the command line still answers
  // the name entry.
  if (options.name) return Game::UI::AccountAutopilot{options.name, false};
  return std::nullopt;
}

namespace {

// Prints the message and returns the failure status, so that callers can write "return Fail(...)".
// The log tail is left out of a verbose run, where those lines have already been printed.
int GameApp::Fail(const std::string& message) {
  std::fprintf(stderr, "orebound: %s\n", message.c_str());
  if (!_tail.empty() && !_options.verbose) {
    std::fprintf(stderr, "orebound: the last lines of the game's log:\n");
    for (const auto& line : _tail) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  std::fflush(stderr);
  return kExitFailure;
}

// Each profile has its own folder for preferences and data, so two profiles share neither. On
// failure the message is already printed and the caller needs only the status.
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
  // OnLogLine prints the lines of a verbose run itself, with the game time in front, so the log's
  // own console output stays off.
  worldOptions.log.console = false;
  _world = std::make_unique<engine::World>(std::move(worldOptions));
  _narrator.SetWorld(_world.get());
  _logListener = _world->Log().AddListener([this](const engine::LogLine& line) { OnLogLine(line); });
  SN::SessionManager::SetBotWaitSeconds(*_world, _options.botWaitSeconds);
  return true;
}

bool GameApp::OpenReport() {
  if (_options.reportFile.empty()) return true;
  // Append mode keeps the records of earlier runs in the same file.
  _report.open(_options.reportFile, std::ios::app);
  if (!_report) {
    Fail("cannot open the report file " + _options.reportFile.string());
    return false;
  }
  return true;
}

// The listeners capture this object, which is sound because TearDown() destroys the world before
// any member they use.
void GameApp::ListenToTheGame() {
  engine::World& world = *_world;
  Sources::GameManager::MatchEnded(world).Add([this](const Sources::MatchOutcome& o) { OnMatchEnded(o); });
  SN::MultiplayerManager::SessionEnded(world).Add([this](net::ShutdownReason, const std::string& message) {
    if (!_tearingDown) _narrator.OnSessionEnded(message);
  });
  SN::MultiplayerManager::ConnectFailed(world).Add([this](net::ConnectFailReason r) {
    if (!_tearingDown) _narrator.OnConnectFailed(r);
  });
  Game::UI::ResultPage::ResultPosted(world).Add(
      [this](const std::vector<PlayerResult>& results, const MatchFinishResponse& response) {
        if (!_tearingDown) _narrator.OnResultPosted(results, response);
      });
}

void GameApp::TearDown() {
  _tearingDown = true;
  if (_world) {
    // Without its listener, what the world logs while it is being destroyed no longer reaches
    // OnLogLine.
    _world->Log().RemoveListener(_logListener);
    // The scope opened in Run() has ended by the time the destructor gets here, so the teardown
    // opens its own.
    engine::WorldScope scope(*_world);
    _narrator.SetWorld(nullptr);
    _world.reset();
  }
  _services.Stop();
}

// Keeps the last 25 lines for Fail(): the 26th pushes out the oldest.
void GameApp::OnLogLine(const engine::LogLine& line) {
  const char* level = line.level == engine::LogLevel::Info      ? "info"
                      : line.level == engine::LogLevel::Warning ? "warning"
                                                                : "error";
  if (_options.verbose) std::fprintf(stderr, "[%8.2fs] %s: %s\n", _narrator.Now(), level, line.text.c_str());
  _tail.push_back(std::string(level) + ": " + line.text);
  if (_tail.size() > 25) _tail.pop_front();
}

// Builds the JSON record of a finished match. The network figures are sampled first so that they
// include the end of the match. The duration is rounded to hundredths: 12.3456 s becomes 1234.56,
// then 1235, then 12.35. A missing scene gives an empty level name, and a missing experience
// system gives team level 0.
nlohmann::json GameApp::MatchRecord(const Sources::MatchOutcome& outcome) {
  _narrator.SampleNetwork();
  const auto* game = Sources::GameManager::Instance();
  const engine::Scene* scene = game ? game->Owner().GetScene() : nullptr;
  auto* experience = _world->FindFirst<Sources::ExperienceSystem>(true);
  nlohmann::json record = {
      {"profile", _options.profile},
      {"level", scene ? scene->Name() : std::string()},
      {"mode", _narrator.Mode()},
      {"outcome", outcome.complete ? "complete" : "failed"},
      {"stones", outcome.stones},
      {"goal", outcome.goal},
      {"durationSeconds", std::round((_narrator.Now() - _narrator.PlayStart()) * 100.0) / 100.0},
      {"teamLevel", experience ? experience->Level.Get() : 0},
      {"network", _narrator.Network()},
  };
  // Each area adds its own counts.
  Sources::GameManager::MatchReport(*_world).Raise(record);
  return record;
}

// Ignores an end that comes after the result has been seen, so such an end adds no further line to
// the report.
void GameApp::OnMatchEnded(const Sources::MatchOutcome& outcome) {
  if (_tearingDown || _state.resultSeen) return;
  const nlohmann::json record = MatchRecord(outcome);
  _narrator.OnMatchOver(outcome, record);
  WriteReport(record);
}

void GameApp::WriteReport(const nlohmann::json& record) {
  if (!_report.is_open()) return;
  _report << record.dump() << '\n';
  // Flushed after each match, so a reader sees whole lines during the run and a later crash does
  // not lose them. A failed write is reported but does not end the run.
  _report.flush();
  if (!_report) std::fprintf(stderr, "orebound: writing the report file %s failed\n", _options.reportFile.c_str());
}

bool GameApp::FastFrame() const {
  if (_options.realtime) return false;
  // Only the play of a match no remote person is in runs ahead of the wall clock. The steps around it
  // (registration, result post) keep real time.
  return SN::PlaysAheadOfWallClock(CurrentRunner()) && !_state.resultSeen;
}

// The app's work after each world step; nullopt keeps the loop going.
std::optional<int> GameApp::AfterStep() {
  // The embedded session service has no other caller, so its traffic stands still whenever frames
  // do.
  _services.Service();
  // The narrator goes before the autopilot, which acts on the run state the narrator has just
  // brought up to date.
  _narrator.Frame();
  if (_options.autopilot) _autopilot.Frame(*_world);
  const std::string_view playState =
      SN::SessionManager::instance() ? SN::PlayStateName(SN::SessionManager::State()) : std::string_view("none");
  // The watchdog gets both game time and wall seconds since the loop began, because the two drift
  // apart when a headless run plays ahead.
  const auto verdict =
      _watchdog.Check(_state, _narrator.Now(), _wall.Now() - _startedAt, playState, _services.BackendUrl());
  if (!verdict) return std::nullopt;
  if (verdict->failed) return Fail(verdict->message);
  _narrator.Say(verdict->message);
  return verdict->status;
}

// Each early return leaves the clean-up to the destructor, which copes with a world that was never
// made. The services come first because the game's set-up needs the backend's URL.
int GameApp::Run() {
  std::string error;
  if (!_services.StartBackend(_options, error) || !_services.StartRelay(_options, error)) return Fail(error);
  if (!OpenReport()) return kExitFailure;
  if (!CreateWorld()) return kExitFailure;
  engine::World& world = *_world;
  engine::WorldScope scope(world);

  const std::string how =
      _view ? fmt::format("windowed {}x{}", _options.windowWidth, _options.windowHeight) : std::string("headless");
  _narrator.Say(fmt::format("orebound ({}) on profile \"{}\", backend {}{}, session service {}{}", how,
                            _options.profile, _services.BackendUrl(), _services.BackendEmbedded() ? " (embedded)" : "",
                            _options.relayAddress, _services.RelayEmbedded() ? " (embedded)" : ""));

  SN::GameSetupOptions setup;
  setup.contentDir = _options.contentDir;
  setup.accountAutopilot = AccountAnswers(_options, _view != nullptr);
  {
    BackendSettings backend;
    if (!ReadBackendSettings(_options.contentDir / "backend.json", backend, error))
      return Fail("content fault: " + error);
    // The URL of this run replaces any that backend.json holds; the other settings come from the
    // file.
    backend.baseURL = _services.BackendUrl();
    setup.backend = backend;
  }
  if (!SN::SetUpGame(world, setup, error)) return Fail("content fault: " + error);
  // Only notes the fault in the run state; the loop goes on until AfterStep() gets a verdict from
  // the watchdog.
  SN::SceneLoadManager::LevelLoadFailed(world).Add([this](int, const std::string& level) {
    _state.contentFault = "the level \"" + level + "\" could not be built";
  });
  ListenToTheGame();
  // Every match this peer hosts or plays alone: the first to the file, the k-th after it to FILE.k.
  if (!_options.recordFile.empty())
    Sources::Replay::MatchRecorder::Attach(world, _options.recordFile, _options.contentDir);
  const std::string relayAddress = _options.relayAddress;
  net::NetConditions conditions = _options.net;
  // The run's seed replaces the conditioner's own, so one --seed covers both the world and the
  // simulated network.
  if (_options.seed) conditions.seed = *_options.seed;
  if (conditions.Active()) {
    _narrator.Say(fmt::format("network conditioner: +{:g} ms (jitter 0-{:g} ms), {:g} % loss each way",
                              conditions.latencyMs, conditions.jitterMs, conditions.lossPct));
  }
  // The address and conditions are captured by value, because this callback stays with the world,
  // which outlives the locals of Run().
  SN::NetLauncher::SetRunnerSetup(world, [relayAddress, conditions](net::SessionRunner& runner, net::SessionArgs*) {
    runner.Settings().serviceAddress = relayAddress;
    runner.Settings().netConditions = conditions;
  });
  // The outcome arrives through this callback and goes into the run state. Until `started` is true
  // the autopilot's frames do nothing. An empty failure message becomes "unknown failure", so that
  // the error always has a text.
  SN::StartGame(world, [this](bool ok, const std::string& message) {
    if (!ok) {
      _state.startError = message.empty() ? std::string("unknown failure") : message;
      return;
    }
    _state.started = true;
    if (auto* account = AccountManager::Instance(); account && account->model.data) {
      const UserData& data = *account->model.data;
      _narrator.Say(fmt::format("signed in as \"{}\" ({}), level {}", data.Name.value_or("?"),
                                data.UserID.value_or("?"), data.Level()));
    }
  });

  // Installed only after set-up, since the flag has no effect until the loop reads it.
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  // Wall time for the watchdog counts from here, so set-up does not use it up.
  _startedAt = _wall.Now();
  FrameLoopSettings loop;
  loop.screenshotPath = _options.screenshotPath;
  loop.screenshotAfter = _options.screenshotAfter;
  loop.fastFrame = [this] { return FastFrame(); };
  loop.afterStep = [this] { return AfterStep(); };
  const FrameLoopEnd end = RunFrameLoop(world, _view, loop, g_stop);
  switch (end.why) {
    case FrameLoopEnd::Why::Status:
      return end.status;
    case FrameLoopEnd::Why::Stopped:
      _narrator.Say("stopped by a signal");
      // With --matches 5, a signal means the run was cut short before the loop ended with a status
      // of its own, so it fails. An open-ended run is meant to be stopped this way and exits 0.
      return _options.matches > 0 ? kExitFailure : kExitOk;
    case FrameLoopEnd::Why::WindowClosed:
      _narrator.Say("the window was closed");
      return kExitOk;
    case FrameLoopEnd::Why::Screenshot:
      _narrator.Say("screenshot written to " + _options.screenshotPath.string());
      return kExitOk;
    case FrameLoopEnd::Why::ScreenshotFailed:
      return Fail("cannot write the screenshot " + _options.screenshotPath.string() + ": " + end.error);
  }
  // Each case above returns; this line gives the function a value on the path after the switch.
  return kExitFailure;
}

}  // namespace

// The app is local, so its world and services are gone when this returns. The view must stay alive
// for the whole call.
int RunGame(const AppOptions& options, FrameView* view) {
  GameApp app(options, view);
  return app.Run();
}

}  // namespace orebound_app
