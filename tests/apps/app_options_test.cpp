// The orebound command line: what it accepts, and what it refuses with exit status 2 and a message.

#include "apps/app_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "apps/game_app.h"
#include "support/files.h"

namespace {

using orebound_app::AppOptions;
using orebound_app::ParseAppOptions;

struct Parsed {
  std::optional<int> status;
  std::string out, err;
  AppOptions options;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orebound");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::ostringstream out, err;
  p.status = ParseAppOptions(static_cast<int>(argv.size()), argv.data(), p.options, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(AppOptions, BadValuesAreRefusedWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--window", "640"}, "WIDTHxHEIGHT"},
      {{"--window", "640x"}, "WIDTHxHEIGHT"},
      {{"--window", "x360"}, "WIDTHxHEIGHT"},
      {{"--window", "640x360x2"}, "WIDTHxHEIGHT"},
      {{"--window", "-640x360"}, "WIDTHxHEIGHT"},
      {{"--window", "+640x360"}, "WIDTHxHEIGHT"},
      {{"--window", "0x0"}, "64-16384"},
      {{"--window", "63x360"}, "64-16384"},
      {{"--window", "640x99999"}, "64-16384"},
      {{"--window", "640 x 360"}, "WIDTHxHEIGHT"},
      {{"--window", "1280x720", "--headless"}, "--headless"},
      {{"--fullscreen", "--headless"}, "--headless"},
      {{"--screenshot", "out.png", "--headless"}, "--headless"},
      {{"--screenshot", "/nonexistent-folder/out.png"}, "existing folder"},
      {{"--screenshot", "/tmp"}, "existing folder"},
      {{"--screenshot", ""}, "existing folder"},
      {{"--screenshot-after", "2"}, "--screenshot"},
      {{"--screenshot", "out.png", "--screenshot-after", "-1"}, "--screenshot-after"},
      {{"--screenshot", "out.png", "--screenshot-after", "soon"}, "--screenshot-after"},
      {{"--name", ""}, "player name"},
      {{"--name", "   "}, "player name"},
      {{"--name", "tab\there"}, "player name"},
      {{"--name", "\xC3"}, "player name"},      // cut UTF-8
      {{"--name", "\xC0\xAF"}, "player name"},  // overlong form
      {{"--name", "\xC2\x85"}, "player name"},  // C1 control
      {{"--name", std::string(65, 'a')}, "player name"},
      {{"--headless", "--profile", "../other"}, "profile name"},
      {{"--headless", "--relay", "127.0.0.1"}, "a.b.c.d:PORT"},
      {{"--headless", "--backend", "http://me:secret@127.0.0.1"}, "backend URL"},
      {{"--headless", "--matches", "0"}, "--matches"},
      {{"--headless", "--fly"}, "--fly"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    std::string args;
    for (const auto& a : c.args) args += "[" + a + "] ";
    EXPECT_EQ(p.status, 2) << args;
    EXPECT_NE(p.err.find(c.says), std::string::npos) << args << "\n" << p.err;
  }
}

TEST(AppOptions, GoodValuesAreTaken) {
  testing_support::TempDir dir("app-options");
  const std::string shot = (dir.path() / "out.png").string();
  {
    const Parsed p = Parse({"--window", "640x360", "--fullscreen", "--screenshot", shot, "--screenshot-after", "2.5",
                            "--name", "Zoë Miner", "--autopilot"});
    ASSERT_FALSE(p.status) << p.err;
    EXPECT_EQ(p.options.windowWidth, 640);
    EXPECT_EQ(p.options.windowHeight, 360);
    EXPECT_TRUE(p.options.fullscreen);
    EXPECT_EQ(p.options.screenshotPath, shot);
    EXPECT_DOUBLE_EQ(p.options.screenshotAfter, 2.5);
    EXPECT_EQ(p.options.name, "Zoë Miner");
    EXPECT_FALSE(p.options.headless);
  }
  {
    const Parsed p = Parse({"--headless", "--seed", "7"});
    ASSERT_FALSE(p.status) << p.err;
    EXPECT_TRUE(p.options.headless);
    EXPECT_EQ(p.options.windowWidth, 1280);
    EXPECT_EQ(p.options.windowHeight, 720);
    EXPECT_FALSE(p.options.fullscreen);
    EXPECT_TRUE(p.options.screenshotPath.empty());
    EXPECT_FALSE(p.options.name);
    EXPECT_EQ(p.options.seed, 7u);
    EXPECT_FALSE(p.options.relayGiven);
  }
}

TEST(AppOptions, HelpNamesTheWindowOptionsAndExitsZero) {
  const Parsed p = Parse({"--help"});
  EXPECT_EQ(p.status, 0);
  for (const char* option : {"--headless", "--window", "--fullscreen", "--screenshot", "--screenshot-after", "--name"})
    EXPECT_NE(p.out.find(option), std::string::npos) << option << "\n" << p.out;
}

TEST(AccountAnswers, OnlyAPersonAtTheWindowAnswersTheAccountPageThemselves) {
  struct Case {
    const char* name;
    bool windowed;
    bool autopilot;
    std::optional<std::string> playerName;
    bool answered;
    bool acceptPrivacy;
  };
  const Case cases[] = {
      {"Headless", false, false, std::nullopt, true, true},
      {"HeadlessNamed", false, false, "Digger", true, true},
      {"WindowedAutopilot", true, true, std::nullopt, true, true},
      {"WindowedPerson", true, false, std::nullopt, false, false},
      // The person reads the privacy panel; the name they gave fills the entry.
      {"WindowedPersonNamed", true, false, "Digger", true, false},
  };
  for (const Case& c : cases) {
    AppOptions options;
    options.autopilot = c.autopilot;
    options.name = c.playerName;
    const auto answers = orebound_app::AccountAnswers(options, c.windowed);
    ASSERT_EQ(answers.has_value(), c.answered) << c.name;
    if (!answers) continue;
    EXPECT_EQ(answers->name, c.playerName) << c.name;
    EXPECT_EQ(answers->acceptPrivacy, c.acceptPrivacy) << c.name;
  }
}

}  // namespace
