// A match recorded by the game program itself (its set-up at wall-clock frames) replays to the
// same end state in orebound-sim.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/child_process.h"
#include "support/files.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;

// A local UDP port nobody listens on: one the system handed out and that was closed again.
int ClosedUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = 0;
  socklen_t size = sizeof at;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
    port = ntohs(at.sin_port);
  close(fd);
  return port;
}

class ProgramReplay : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ProgramReplay, AHeadlessTutorialReplaysToTheSameEndState) {
  testing_support::TempDir dir("orebound-program-replay");
  const std::string data = (dir.path() / "data").string();
  const std::string file = (dir.path() / "match.replay").string();
  const std::string seed = std::to_string(GetParam());
  const int port = ClosedUdpPort();
  ASSERT_GT(port, 0);
  const std::string gameLog = (dir.path() / "game.log").string();
  // A fresh profile folder: the tutorial is what a new player plays first.
  ASSERT_EQ(RunCommand({"env", "XDG_DATA_HOME=" + data, OREBOUND_GAME_BINARY, "--headless", "--autopilot", "--matches",
                        "1", "--seed", seed, "--relay", "127.0.0.1:" + std::to_string(port), "--content",
                        OREBOUND_CONTENT_DIR, "--record", file, "--profile", "replay"},
                       gameLog),
            0)
      << ReadFile(gameLog);
  const std::string replayLog = (dir.path() / "replay.log").string();
  EXPECT_EQ(RunCommand({OREBOUND_SIM_BINARY, "--content", OREBOUND_CONTENT_DIR, "--replay", file}, replayLog), 0)
      << ReadFile(replayLog);
  const std::string out = ReadFile(replayLog);
  EXPECT_NE(out.find("replay: same end state"), std::string::npos) << out;
  EXPECT_EQ(out.find("diverged"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProgramReplay, ::testing::Values(1u, 2u, 3u));

}  // namespace
