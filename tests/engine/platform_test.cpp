/*
 * Checks how Platform keeps its device id, opens URLs and picks the user data directory, and how
 * LogConsole mirrors a Log. Recorded log lines serve as evidence, so a surplus line fails a test
 * just as a missing one does. Profile tests work in a temporary directory and build a second
 * Platform over the same path, which shows that the id comes from disk and not from memory. The
 * environment test changes process-wide variables, so its fixture saves them first and puts them
 * back afterwards.
 */
#include "engine/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace fs = std::filesystem;
using engine::Log;
using engine::LogConsole;
using engine::LogLevel;
using engine::LogOptions;
using engine::Platform;

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

size_t CountLevel(const Log& log, LogLevel level) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.level == level;
  return n;
}

// The length is tested as well as the alphabet, because an empty string contains no foreign
// character and would pass the second test alone.
bool IsDeviceId(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class PlatformTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order and dir is read from scratch, so scratch has to
  // stay first.
  testing_support::TempDir scratch{"orebound-platform"};
  fs::path dir = scratch.path();
  Log log{LogOptions{.name = "t", .console = false}};
};

TEST_F(PlatformTest, DeviceIdIsStablePerProfileAndDiffersBetweenProfiles) {
  const fs::path profileA = dir / "a", profileB = dir / "b";
  std::string first;
  {
    Platform platform(profileA, log);
    first = platform.DeviceUniqueIdentifier();
    EXPECT_TRUE(IsDeviceId(first)) << first;
    // Compares addresses, not text: repeated calls must hand out the same stored string.
    EXPECT_EQ(&platform.DeviceUniqueIdentifier(), &platform.DeviceUniqueIdentifier());
  }
  EXPECT_EQ(ReadFile(profileA / "device-id"), first + "\n");
  // The new object knows nothing of the first one, so an equal id can only have come through the
  // file.
  EXPECT_EQ(Platform(profileA, log).DeviceUniqueIdentifier(), first);

  // Copied into a string because the accessor returns a reference, and the temporary Platform is
  // gone at the end of this statement.
  const std::string other = Platform(profileB, log).DeviceUniqueIdentifier();
  EXPECT_TRUE(IsDeviceId(other));
  EXPECT_NE(other, first);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PlatformTest, InMemoryDeviceIdsDifferAndWriteNothing) {
  // An empty directory path selects the in-memory mode, in which each object makes up its own id.
  Platform a({}, log), b({}, log);
  EXPECT_TRUE(IsDeviceId(a.DeviceUniqueIdentifier()));
  EXPECT_NE(a.DeviceUniqueIdentifier(), b.DeviceUniqueIdentifier());
  // An empty path joined with the file name would be a relative path, so a stray write would land
  // in the working directory.
  EXPECT_FALSE(fs::exists("device-id"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PlatformTest, AcceptsAnIdWithoutOrWithAWindowsLineBreak) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  for (const std::string& text : {id, id + "\r\n"}) {
    fs::create_directories(dir / "p");
    WriteFile(dir / "p" / "device-id", text);
    EXPECT_EQ(Platform(dir / "p", log).DeviceUniqueIdentifier(), id);
  }
  EXPECT_TRUE(log.Lines().empty());
}

// The name becomes part of the GoogleTest test name, so it must be unique in the list and made of
// letters, digits or underscores.
struct BadIdFile {
  const char* name;
  std::optional<std::string> bytes;  // nullopt: a directory stands in its place
};

void PrintTo(const BadIdFile& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter access. TestWithParam would bring in a second
// ::testing::Test base beside the one from PlatformTest.
class PlatformBadIdFileTest : public PlatformTest, public ::testing::WithParamInterface<BadIdFile> {};

TEST_P(PlatformBadIdFileTest, IsReplacedByANewIdWithOneWarning) {
  const fs::path file = dir / "device-id";
  if (GetParam().bytes) {
    WriteFile(file, *GetParam().bytes);
  } else {
    // The inner entry makes the directory non-empty, so a plain remove would fail and the whole
    // directory has to be moved.
    fs::create_directories(file / "x");
  }

  const std::string id = Platform(dir, log).DeviceUniqueIdentifier();

  EXPECT_TRUE(IsDeviceId(id)) << id;
  EXPECT_EQ(log.Lines().size(), 1u);
  // Together with the total above, this leaves no room for a line of another level.
  EXPECT_EQ(CountLevel(log, LogLevel::Warning), 1u);
  EXPECT_EQ(ReadFile(file), id + "\n");
  EXPECT_EQ(Platform(dir, log).DeviceUniqueIdentifier(), id);
  EXPECT_EQ(log.Lines().size(), 1u) << "the new id is read back silently";
  // The old content is kept aside, not destroyed.
  const fs::path aside = dir / "device-id.corrupt";
  ASSERT_TRUE(fs::exists(aside));
  if (GetParam().bytes) {
    EXPECT_EQ(ReadFile(aside), *GetParam().bytes);
  }
}

// TooShort has 31 digits and TooLong 33, one either side of the accepted 32. Garbage starts with a
// NUL byte, so its string needs the explicit length 4; taken as a C string it would be empty.
INSTANTIATE_TEST_SUITE_P(Platform, PlatformBadIdFileTest,
                         ::testing::Values(BadIdFile{"Empty", ""}, BadIdFile{"Text", "not an id"},
                                           BadIdFile{"TooShort", "0123456789abcdef0123456789abcde"},
                                           BadIdFile{"TooLong", "0123456789abcdef0123456789abcdef0"},
                                           BadIdFile{"Uppercase", "0123456789ABCDEF0123456789ABCDEF"},
                                           BadIdFile{"Garbage", std::string("\x00\xff\x01\x80", 4)},
                                           BadIdFile{"Directory", std::nullopt}),
                         [](const ::testing::TestParamInfo<BadIdFile>& info) { return std::string(info.param.name); });

TEST_F(PlatformTest, UnwritableProfileKeepsTheIdForTheRun) {
  // A regular file where the profile directory should be fails for every user, root included.
  WriteFile(dir / "profile", "file");
  Platform platform(dir / "profile", log);
  const std::string id = platform.DeviceUniqueIdentifier();
  EXPECT_TRUE(IsDeviceId(id));
  EXPECT_EQ(platform.DeviceUniqueIdentifier(), id);
  // Two calls, one error: the failed write is reported once and the second call returns the id
  // already held.
  EXPECT_EQ(CountLevel(log, LogLevel::Error), 1u);
}

TEST(PlatformUrlTest, LogsTheUrlWhenNothingOpensIt) {
  Log log(LogOptions{.name = "t", .console = false});
  Platform platform({}, log);
  // The space, the quoting-sensitive characters and the semicolon must reach the log unchanged.
  const std::string url = "https://example.org/a b?x=1&y=$(touch /tmp/owned);z";

  platform.OpenURL(url);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Open URL: " + url));

  std::vector<std::string> opened;
  bool succeed = true;
  // Both locals are captured by reference, so changing succeed later alters the opener already
  // installed. Its return value tells OpenURL whether to fall back to the log.
  platform.SetUrlOpener([&](std::string_view u) {
    opened.emplace_back(u);
    return succeed;
  });
  log.ClearLines();
  platform.OpenURL("https://example.org/ok");
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/ok"});
  EXPECT_TRUE(log.Lines().empty()) << "an opened URL is not logged";

  succeed = false;
  platform.OpenURL("https://example.org/fails");
  // The count of 2 shows that the opener was tried before the URL was logged.
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Open URL: https://example.org/fails"));

  platform.SetUrlOpener(nullptr);
  platform.OpenURL("https://example.org/again");
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Open URL: https://example.org/again"));
}

class PlatformUserDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv. nullopt
      // records a variable that was not set at all.
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) Set(name, value);
  }
  // Unset and empty are different states, and the cases below use both.
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(PlatformUserDataDirTest, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home;
    fs::path expected;
  };
  // An absolute XDG_DATA_HOME wins. If it is unset, empty or relative, HOME with .local/share is
  // used, and without a usable HOME the result is a relative path.
  const std::vector<Case> cases = {
      {"/data/xdg", "/home/u", "/data/xdg/orebound"},   {std::nullopt, "/home/u", "/home/u/.local/share/orebound"},
      {"", "/home/u", "/home/u/.local/share/orebound"}, {"relative/xdg", "/home/u", "/home/u/.local/share/orebound"},
      {std::nullopt, std::nullopt, "local/orebound"},   {"", "", "local/orebound"},
  };
  for (const auto& c : cases) {
    Set("XDG_DATA_HOME", c.xdg);
    Set("HOME", c.home);
    EXPECT_EQ(Platform::UserDataDir(), c.expected)
        << "XDG_DATA_HOME=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
  }
}

TEST(LogConsoleTest, KeepsTheLastLinesInOrder) {
  Log log(LogOptions{.name = "t", .console = false});
  log.Info("before 1");
  log.Info("before 2");
  LogConsole console(log, 3);
  ASSERT_EQ(console.Lines().size(), 2u) << "starts with what the log still holds";
  EXPECT_EQ(console.Lines()[0].text, "before 1");

  // With capacity 3, these three lines push out both earlier ones: of five lines, the last three
  // stay.
  log.Warning("w");
  log.Error("e {}", 5);
  log.Info("last");

  ASSERT_EQ(console.Lines().size(), 3u);
  EXPECT_EQ(console.Lines()[0].text, "w");
  EXPECT_EQ(console.Lines()[0].level, LogLevel::Warning);
  EXPECT_EQ(console.Lines()[1].text, "e 5");
  EXPECT_EQ(console.Lines()[1].level, LogLevel::Error);
  EXPECT_EQ(console.Lines()[2].text, "last");

  console.Clear();
  EXPECT_TRUE(console.Lines().empty());
  // Clear drops the lines but leaves the console attached, so this one still arrives.
  log.Info("after clear");
  ASSERT_EQ(console.Lines().size(), 1u);
  EXPECT_EQ(console.Lines()[0].text, "after clear");
}

TEST(LogConsoleTest, StartsWithOnlyTheLastLinesOfALongLog) {
  Log log(LogOptions{.name = "t", .console = false});
  for (int i = 0; i < 10; ++i) log.Info("line {}", i);
  LogConsole console(log, 4);
  ASSERT_EQ(console.Lines().size(), 4u);
  EXPECT_EQ(console.Lines().front().text, "line 6");
  EXPECT_EQ(console.Lines().back().text, "line 9");

  // Capacity 0 must hold nothing, neither from the existing log nor from the line added next.
  LogConsole none(log, 0);
  log.Info("more");
  EXPECT_TRUE(none.Lines().empty());
}

TEST(LogConsoleTest, VisibilityStartsHidden) {
  Log log(LogOptions{.name = "t", .console = false});
  LogConsole console(log);
  EXPECT_EQ(console.Capacity(), 200u);
  EXPECT_FALSE(console.Visible());
  console.SetVisible(true);
  EXPECT_TRUE(console.Visible());
  console.SetVisible(false);
  EXPECT_FALSE(console.Visible());
}

// Run under the sanitizer preset, a console that stayed attached would be a use after free here.
TEST(LogConsoleTest, DetachesWhenDestroyed) {
  Log log(LogOptions{.name = "t", .console = false});
  LogConsole kept(log, 10);
  // Held by pointer so that it can be destroyed while the log lives on and goes on receiving
  // lines.
  auto gone = std::make_unique<LogConsole>(log, 10);
  log.Info("both");
  EXPECT_EQ(gone->Lines().size(), 1u);
  gone.reset();
  for (int i = 0; i < 100; ++i) log.Info("only kept {}", i);
  ASSERT_EQ(kept.Lines().size(), 10u);
  EXPECT_EQ(kept.Lines().back().text, "only kept 99");
}

}  // namespace
