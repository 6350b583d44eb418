// A custom lobby across two game processes, each in its own window on a private Xvfb server and
// played by synthesised input: one creates the lobby, the other types its code and joins.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/prefs.h"
#include "render/xvfb.h"
#include "support/child_process.h"
#include "support/files.h"
#include "window_binary_test.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

// One guard for the whole run, with margin for two software-GL windows on a loaded machine; it ends
// before CTest's own limit, so a stuck run still fails here and its children are stopped.
constexpr double kRunLimit = 200.0;

class Guard {
 public:
  // Seconds left, never below one.
  double Left() const {
    const std::chrono::duration<double> left = _end - std::chrono::steady_clock::now();
    return std::max(left.count(), 1.0);
  }

 private:
  std::chrono::steady_clock::time_point _end =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kRunLimit));
};

std::string Joined(ChildProcess& child) {
  std::string out;
  for (const auto& line : child.Lines()) out += line + "\n";
  return out;
}

class CustomLobbyWindows : public WindowBinaryTest {
 protected:
  CustomLobbyWindows() : WindowBinaryTest("orebound-lobby-windows") {}

  // A profile past its tutorial: its lobby waits at the lobby page instead of starting the tutorial.
  void PastTutorial(const std::string& profile) {
    engine::LogOptions options;
    options.console = false;
    engine::Log log(options);
    const fs::path dir = Data() / "orebound" / "profiles" / profile;
    fs::create_directories(dir);
    engine::PreferenceStore prefs(dir / "prefs.json", log);
    prefs.SetInt("CurrentLevel", 1);
    ASSERT_TRUE(prefs.Save());
  }

  // A binary with its standard error on its standard output.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
  }
};

TEST_F(CustomLobbyWindows, ALobbyCreatedInOneWindowIsJoinedByItsCodeTypedIntoAnother) {
  const Guard guard;
  // Children go before the display: each test-body local is killed and reaped at its end, also on a
  // failed assertion.
  auto backend = Start({OREBOUND_BACKEND_BINARY, "--port", "0", "--log-level", "error", "--db",
                        "sqlite:" + (Data() / "backend.db").string()});
  const auto backendLine = backend->WaitForLine("listening on ", guard.Left());
  ASSERT_TRUE(backendLine) << Joined(*backend);
  const std::string backendUrl = "http://127.0.0.1:" + std::to_string(testing_support::ListeningPort(*backendLine));
  auto relay = Start({OREBOUND_RELAY_BINARY, "--port", "0", "--log-level", "error"});
  const auto relayLine = relay->WaitForLine("listening on ", guard.Left());
  ASSERT_TRUE(relayLine) << Joined(*relay);
  const std::string relayAddress = "127.0.0.1:" + std::to_string(testing_support::ListeningPort(*relayLine));

  const auto peer = [&](const std::string& profile, const std::string& name, std::vector<std::string> extra) {
    PastTutorial(profile);
    std::vector<std::string> args{OREBOUND_LOBBYPEER_BINARY,
                                  "--backend",
                                  backendUrl,
                                  "--relay",
                                  relayAddress,
                                  "--profile",
                                  profile,
                                  "--name",
                                  name,
                                  "--window",
                                  "960x540"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(args);
  };
  auto host = peer("lobby_host", "Hosting", {});
  const auto codeLine = host->WaitForLine("lobbypeer: lobby code ", guard.Left());
  ASSERT_TRUE(codeLine) << Joined(*host);
  const std::string code = codeLine->substr(codeLine->rfind(' ') + 1);
  ASSERT_EQ(code.size(), 4u) << *codeLine;

  auto guest = peer("lobby_guest", "Joining", {"--join", code});
  ASSERT_TRUE(guest->WaitForLine("lobbypeer: joining", guard.Left())) << Joined(*guest);
  ASSERT_TRUE(guest->WaitForLine("lobbypeer: sees 2 players", guard.Left())) << Joined(*guest) << "\nhost:\n"
                                                                             << Joined(*host);
  ASSERT_TRUE(host->WaitForLine("lobbypeer: sees 2 players", guard.Left())) << Joined(*host) << "\nguest:\n"
                                                                            << Joined(*guest);
  // The one session both are in is the lobby named by the code.
  EXPECT_TRUE(host->HasLine("hosting \"" + code + "\"")) << Joined(*host);
  EXPECT_TRUE(guest->HasLine("joined \"" + code + "\"")) << Joined(*guest);

  for (ChildProcess* child : {host.get(), guest.get()}) child->Signal(SIGTERM);
  for (ChildProcess* child : {host.get(), guest.get()}) {
    EXPECT_EQ(child->Wait(guard.Left()), 0) << Joined(*child);
    const std::string out = Joined(*child);
    EXPECT_TRUE(child->HasLine("stopped by a signal")) << out;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
      EXPECT_EQ(out.find(report), std::string::npos) << report << "\n" << out;
  }
}

}  // namespace
