// orebound-testpeer: a headless peer for the process tests. It runs a session runner against the
// session service and prints one line per event on standard output:
//   started host NAME | started client NAME | start failed REASON
//   joined SLOT | left SLOT | connected | disconnected | connect request | connect failed REASON
//   sessions COUNT [NAME PLAYERS/MAX open|closed]... | lobby joined | lobby failed
//   shutdown REASON | ticks N (when it ends, the ticks it ran)
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/world.h"
#include "net/runner.h"
#include "net/scene_manager.h"

namespace {

// A signal handler may portably write only a volatile sig_atomic_t. It does no more than set the
// flag; the loops in main look at it between steps, so printing and shutting down happen outside
// the handler.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// The flush matters because standard output is fully buffered when it goes to a pipe: without it a
// test waiting for a line would see nothing until the buffer filled or the peer ended.
void Line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Sits on the same object as the runner and turns its callbacks into lines. Besides printing it
// steers two things: whether connect requests are refused, and, through `ended`, when main's run
// loop stops.
class Printer : public engine::Component, public net::SessionCallbacks {
 public:
  bool refuse = false;
  bool ended = false;

  void OnPlayerJoined(net::SessionRunner&, net::PlayerSlot p) override { Line("joined " + std::to_string(p.id)); }
  void OnPlayerLeft(net::SessionRunner&, net::PlayerSlot p) override { Line("left " + std::to_string(p.id)); }
  void OnShutdown(net::SessionRunner&, net::ShutdownReason r) override {
    Line("shutdown " + net::ShutdownReasonName(r));
    ended = true;
  }
  void OnConnectedToServer(net::SessionRunner&) override { Line("connected"); }
  void OnDisconnectedFromServer(net::SessionRunner&) override { Line("disconnected"); }
  void OnConnectRequest(net::SessionRunner&, net::ConnectRequest& request, std::span<const uint8_t>) override {
    // Printed before the decision, so a host that refuses shows the request as well.
    Line("connect request");
    if (refuse) request.Refuse();
  }
  void OnConnectFailed(net::SessionRunner&, net::ConnectFailReason r) override {
    Line("connect failed " + std::string(net::ConnectFailReasonName(r)));
  }
  void OnSessionListUpdated(net::SessionRunner&, const std::vector<net::SessionInfo>& sessions) override {
    // One host alone in a session for two gives "sessions 1 cave 1/2 open"; an empty list gives
    // "sessions 0". Tests match this text, so its format can't change on its own.
    std::string text = "sessions " + std::to_string(sessions.size());
    for (const auto& s : sessions)
      text += " " + s.name + " " + std::to_string(s.playerCount) + "/" + std::to_string(s.maxPlayers) +
              (s.isOpen ? " open" : " closed");
    Line(text);
  }
};

}  // namespace

// Returns 2 for a malformed property and 1 when the lobby join fails or a signal cuts the join or
// the start short. A start that fails is a result like any other: it is printed and the exit code
// stays 0, so tests have to read the line.
int main(int argc, char** argv) {
  CLI::App app{"Orebound test peer: a headless session runner that prints its events"};
  std::string service = "127.0.0.1:7777";
  std::string mode = "auto";
  std::string name;
  std::vector<std::string> propertyArgs;
  int players = 2;
  bool refuse = false, close = false, hide = false, lobby = false;
  double exitAfter = 0.0;
  app.add_option("--service", service, "the session service, host:port")->capture_default_str();
  app.add_option("--mode", mode, "host, client, auto (host or client) or lobby (only watch the lobby)")
      ->capture_default_str()
      ->check(CLI::IsMember({"host", "client", "auto", "lobby"}));
  app.add_option("--name", name, "the session's name");
  app.add_option("--property", propertyArgs, "a session property, NAME=VALUE (repeatable)");
  app.add_option("--players", players, "the session's player limit")->capture_default_str();
  app.add_flag("--refuse", refuse, "refuse every connect request");
  app.add_flag("--close", close, "close the session once hosting");
  app.add_flag("--hide", hide, "hide the session once hosting");
  app.add_flag("--lobby", lobby, "join the lobby before starting");
  app.add_option("--exit-after", exitAfter, "shut down after this many seconds of running (0: never)");
  CLI11_PARSE(app, argc, argv);
  std::map<std::string, int32_t> properties;
  for (const std::string& p : propertyArgs) {
    const auto eq = p.find('=');
    try {
      // "custom=1" becomes custom with 1. A missing "=" and an empty name are thrown into the same
      // handler that catches what stol throws for text that is no number or out of range. A name
      // given twice keeps its last value.
      if (eq == std::string::npos || eq == 0) throw std::invalid_argument(p);
      properties[p.substr(0, eq)] = static_cast<int32_t>(std::stol(p.substr(eq + 1)));
    } catch (const std::exception&) {
      std::fprintf(stderr, "--property wants NAME=VALUE, not %s\n", p.c_str());
      return 2;
    }
  }

  // Installed before the world is built, so a signal that comes during the setup is kept in the
  // flag and ends the first loop that looks at it.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  engine::WorldOptions options;
  options.name = "testpeer";
  options.log.consoleLevel = engine::LogLevel::Error;
  engine::World world(std::move(options));
  engine::WorldScope scope(world);
  engine::SceneObject& root = world.CreateObject("Launcher");
  auto& runner = root.AddComponent<net::SessionRunner>();
  auto& printer = root.AddComponent<Printer>();
  auto& scenes = root.AddComponent<net::BasicSceneManager>();
  printer.refuse = refuse;
  runner.SetProvideInput(true);
  runner.Settings().serviceAddress = service;

  // Nothing moves unless this is called: joining, starting and playing all advance by repeated
  // steps. The pause keeps an idle peer from using a whole core, which counts when a test runs
  // several.
  auto step = [&] {
    world.Step(-1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  if (lobby || mode == "lobby") {
    auto joined = runner.JoinLobby();
    while (!joined.IsDone() && !g_stop) step();
    // Result is asked for only once the join is done; a signal can end the loop before that, and
    // this counts as a failure.
    Line(joined.IsDone() && joined.Result() ? "lobby joined" : "lobby failed");
    if (!joined.IsDone() || !joined.Result()) return 1;
  }
  if (mode == "lobby") {
    // -1 stands for no limit. With --exit-after 2 and a clock at 3.5 the loop ends at 5.5.
    const double until = exitAfter > 0 ? world.Time().RealTime() + exitAfter : -1.0;
    while (!g_stop && (until < 0 || world.Time().RealTime() < until)) step();
    return 0;
  }
  net::SessionArgs args;
  // The option's check admits four modes and "lobby" has returned above, so the last branch is
  // "auto".
  args.mode = mode == "host"     ? net::SessionMode::Host
              : mode == "client" ? net::SessionMode::Client
                                 : net::SessionMode::HostOrClient;
  if (!name.empty()) args.sessionName = name;
  args.properties = properties;
  args.playerCount = players;
  args.sceneManager = &scenes;
  auto started = runner.Start(args);
  while (!started.IsDone() && !g_stop) step();
  // Reached only when a signal came before the start was settled; no result line is printed then.
  if (!started.IsDone()) return 1;
  if (!started.Result().ok) {
    Line("start failed " + net::ShutdownReasonName(started.Result().reason));
  } else {
    // In auto mode the role is known only now, so it is taken from the runner and not from the
    // option. The name is the session's own, which also covers a start without --name.
    Line(std::string(runner.IsServer() ? "started host " : "started client ") + runner.Session().name);
    if (close) runner.SetSessionOpen(false);
    if (hide) runner.SetSessionVisible(false);
    const double until = exitAfter > 0 ? world.Time().RealTime() + exitAfter : -1.0;
    while (!printer.ended && !g_stop && (until < 0 || world.Time().RealTime() < until)) step();
    // Read before Shutdown, so that ending the session can't affect the number.
    const net::Tick ticks = runner.Tick();
    // Skipped when the runner has already reported its shutdown. The 40 steps below then give the
    // transport at least 200 ms to send what is still queued.
    if (!printer.ended) runner.Shutdown(net::ShutdownReason::Ok, false);
    Line("ticks " + std::to_string(ticks));
  }
  // Let the goodbye leave.
  for (int i = 0; i < 40; ++i) step();
  return 0;
}
