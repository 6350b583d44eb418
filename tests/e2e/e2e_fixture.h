#pragma once
// What the end-to-end tests of the orebound binary share: starting the game, the relay and the
// backend as child processes, reading their output while they run, and a fixture with its own
// user data folder and copies of the content.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "engine/prefs.h"
#include "support/child_process.h"
#include "support/files.h"

namespace orebound_e2e {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using Args = std::vector<std::string>;

// A whole quick match: start-up, matchmaking, a 15 s mission, the result and the claim, with margin
// for a sanitizer build.
constexpr double kMatchLimit = 150.0;
// Guards for a run that ends at once, and for one that gives up by itself (the game's own limit on
// start-up is 60 s).
constexpr double kQuickLimit = 60.0;
constexpr double kGiveUpLimit = 200.0;

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// stdout and stderr of the child together, so the test sees its error messages.
inline std::unique_ptr<ChildProcess> Start(Args args) {
  Args argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", OREBOUND_GAME_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv);
}

// Reads the children's output while they run (so no pipe fills up) until all have ended or the
// time is up; the ones still running then are killed. Their exit statuses, -1 for a killed one.
inline std::vector<int> WaitAll(const std::vector<ChildProcess*>& children, double seconds) {
  std::vector<int> status(children.size(), -1);
  std::vector<bool> done(children.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    bool all = true;
    for (size_t i = 0; i < children.size(); ++i) {
      if (done[i]) continue;
      children[i]->Lines();
      const int s = children[i]->Wait(0.0);
      if (s != -1) {
        status[i] = s;
        done[i] = true;
        children[i]->Lines();
      } else {
        all = false;
      }
    }
    if (all) return status;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (done[i]) continue;
    children[i]->Signal(SIGKILL);
    children[i]->Wait(5.0);
    children[i]->Lines();
  }
  return status;
}

// A TCP port nothing listens on (bound, then released).
inline uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Every test gets its own user data folder, so profiles and the embedded backend's file stay in it.
class OreboundBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    _data = std::make_unique<testing_support::TempDir>("orebound-e2e");
    ::setenv("XDG_DATA_HOME", _data->path().c_str(), 1);
    // No display: a run without --headless cannot open its window.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  fs::path Data() const { return _data->path(); }

  // The content folder with a short oxygen time; `edit` may change further game settings of the copy.
  fs::path ShortContent(double oxygenSeconds, const std::function<void(nlohmann::json&)>& edit = {}) {
    const fs::path dir = Data() / "content";
    fs::copy(OREBOUND_CONTENT_DIR, dir, fs::copy_options::recursive);
    auto settings = nlohmann::json::parse(testing_support::ReadFile(dir / "settings.json"));
    settings["gameSettings"]["oxygenTime"] = oxygenSeconds;
    if (edit) edit(settings["gameSettings"]);
    testing_support::WriteFile(dir / "settings.json", settings.dump(2));
    return dir;
  }

  // Applies `edit` to every level file of `dir`.
  void EditLevels(const fs::path& dir, const std::function<void(nlohmann::json&)>& edit) {
    for (const auto& entry : fs::directory_iterator(dir / "levels")) {
      if (entry.path().filename() == "levels.json") continue;
      auto level = nlohmann::json::parse(testing_support::ReadFile(entry.path()));
      edit(level);
      testing_support::WriteFile(entry.path(), level.dump(2));
    }
  }
  // No spawner of `dir`'s levels is ever switched on.
  void WithoutMonsters(const fs::path& dir) {
    EditLevels(dir, [](nlohmann::json& level) { level["spawnerController"]["levelSpawners"] = nlohmann::json::array(); });
  }

  // orebound-backend and orebound-relay on ephemeral ports.
  struct Services {
    std::unique_ptr<ChildProcess> backend, relay;
    std::string backendUrl, relayAddress;
  };
  void StartServices(Services& s) {
    s.backend = std::make_unique<ChildProcess>(Args{OREBOUND_BACKEND_BINARY, "--port", "0", "--log-level", "error",
                                                    "--db", "sqlite:" + (Data() / "backend.db").string()});
    const auto backendLine = s.backend->WaitForLine("listening on ", kQuickLimit);
    ASSERT_TRUE(backendLine) << "the backend did not start";
    s.backendUrl = "http://127.0.0.1:" + std::to_string(testing_support::ListeningPort(*backendLine));
    s.relay = std::make_unique<ChildProcess>(Args{OREBOUND_RELAY_BINARY, "--port", "0", "--log-level", "error"});
    const auto relayLine = s.relay->WaitForLine("listening on ", kQuickLimit);
    ASSERT_TRUE(relayLine) << "the relay did not start";
    s.relayAddress = "127.0.0.1:" + std::to_string(testing_support::ListeningPort(*relayLine));
  }

  // A profile that has finished its tutorial, so it plays quick matches.
  void PastTutorial(const std::string& profile) {
    engine::LogOptions options;
    options.console = false;
    engine::Log log(options);
    fs::create_directories(Data() / "orebound" / "profiles" / profile);
    engine::PreferenceStore prefs(Data() / "orebound" / "profiles" / profile / "prefs.json", log);
    prefs.SetInt("CurrentLevel", 1);
    ASSERT_TRUE(prefs.Save());
  }

 private:
  std::unique_ptr<testing_support::TempDir> _data;
};

}  // namespace orebound_e2e
