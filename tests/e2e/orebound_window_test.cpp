// The real orebound binary in its window, under a private Xvfb server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/xvfb.h"
#include "support/child_process.h"
#include "support/files.h"
#include "window_binary_test.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

// Guards for a run that ends by itself, with margin for software GL on a loaded machine.
constexpr double kRunLimit = 120.0;

// A UDP port nothing serves, so no session service answers and none is embedded.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero from its initialisation, which asks the kernel to pick a free
  // one. getsockname then writes the chosen port back into addr.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  // The socket is closed by now, so the returned number has no listener behind it. sin_port is in
  // network byte order and needs converting before it is printed into an address.
  return ntohs(addr.sin_port);
}

// Stays invalid with a size of 0x0 unless the file passes each header check.
struct PngSize {
  bool valid = false;
  uint32_t width = 0, height = 0;
};

// The size in a PNG's header chunk.
PngSize ReadPngSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty vector and no exception, so it ends up in the length check below
  // as an invalid size.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngSize size;
  // 24 bytes are the 8-byte signature, 4 of chunk length, 4 of chunk type and 4 each for width and
  // height. The length test has to come first, because the comparison and the reads below index
  // without checks.
  if (bytes.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) return size;
  if (std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") return size;
  // PNG stores integers with the high byte first: 00 00 02 80 gives 2 * 256 + 128 = 640. Bytes are
  // widened to uint32_t before shifting, since a plain byte would promote to a signed int and a
  // high bit shifted by 24 would reach its sign.
  const auto be32 = [&](size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
  };
  size.valid = true;
  size.width = be32(16);
  size.height = be32(20);
  return size;
}

class OreboundWindow : public WindowBinaryTest {
 protected:
  OreboundWindow() : WindowBinaryTest("orebound-window") {}

  // Runs the game to its end (stdout and stderr together); its exit status and lines.
  int Run(std::vector<std::string> args, std::string& out) {
    // The shell receives the binary as $0 and its arguments as $@, so no argument needs quoting.
    // exec replaces the shell with the game, which makes the exit status the game's own.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", OREBOUND_GAME_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv);
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRunLimit);
    // Wait(0.0) polls without blocking, and -1 means the child has not ended. If the limit passes
    // first, -1 is also what Run returns, with the output so far in out, so a hang fails the
    // caller's check for zero.
    while ((status = child.Wait(0.0)) == -1 && std::chrono::steady_clock::now() < deadline) {
      child.Lines();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& line : child.Lines()) out += line + "\n";
    return status;
  }
};

TEST_F(OreboundWindow, WritesAScreenshotOfTheWindowsSizeAndExitsZero) {
  const fs::path shot = Data() / "out.png";
  std::string out;
  const int status = Run({"--window", "640x360", "--screenshot", shot.string(), "--screenshot-after", "2", "--relay",
                          "127.0.0.1:" + std::to_string(ClosedPort())},
                         out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("orebound (windowed 640x360)"), std::string::npos) << out;
  EXPECT_NE(out.find("screenshot written to"), std::string::npos) << out;
  const PngSize size = ReadPngSize(shot);
  // Checked before the dimensions, so an absent or damaged file is reported as such and not as a
  // width of 0.
  ASSERT_TRUE(size.valid) << "not a PNG: " << shot << "\n" << out;
  EXPECT_EQ(size.width, 640u);
  EXPECT_EQ(size.height, 360u);
}

TEST_F(OreboundWindow, TheAutopilotPlaysInTheWindowUntilStopped) {
  // Started directly and not through Run, because the test has to signal the game while it is
  // alive. Thanks to exec, SIGTERM goes to the game and not to a shell around it.
  ChildProcess child({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", OREBOUND_GAME_BINARY, "--autopilot", "--window",
                      "320x200", "--profile", "windowed", "--relay", "127.0.0.1:" + std::to_string(ClosedPort())});
  // Called from the failure messages, so the text is gathered when a check fails and includes the
  // output up to then.
  const auto all = [&] {
    std::string out;
    for (const auto& line : child.Lines()) out += line + "\n";
    return out;
  };
  // The three waits follow the game's progress from open window to running play to a known player.
  // The signal is sent after the last one, so the stop is tested in mid-game.
  ASSERT_TRUE(child.WaitForLine("orebound (windowed 320x200)", kRunLimit)) << all();
  ASSERT_TRUE(child.WaitForLine("play state INGAME", kRunLimit)) << all();
  ASSERT_TRUE(child.WaitForLine("player 0 is ", kRunLimit)) << all();
  child.Signal(SIGTERM);
  // Unhandled, SIGTERM would kill the process; a zero status together with the message below shows
  // that the game shut itself down.
  EXPECT_EQ(child.Wait(kRunLimit), 0) << all();
  EXPECT_TRUE(child.HasLine("stopped by a signal")) << all();
}

}  // namespace
