// The real orebound binary: its options, a start-up failure, and two headless autopilot players in
// one quick match through the real orebound-relay and orebound-backend.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "support/child_process.h"
#include "support/files.h"

using namespace orebound_e2e;

namespace {

TEST_F(OreboundBinary, AnswersHelp) {
  auto child = Start({"--help"});
  const auto status = WaitAll({child.get()}, kQuickLimit);
  EXPECT_EQ(status[0], 0);
  const std::string out = Joined(child->Lines());
  for (const char* option :
       {"--headless", "--backend", "--relay", "--profile", "--autopilot", "--matches", "--content", "windowed client"})
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
}

struct BadArguments {
  const char* name;
  Args args;
  int status;
  const char* says;
};

void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class OreboundArguments : public OreboundBinary, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(OreboundArguments, AreRefusedWithAMessage) {
  const BadArguments& c = GetParam();
  auto child = Start(c.args);
  const auto status = WaitAll({child.get()}, kQuickLimit);
  const std::string out = Joined(child->Lines());
  EXPECT_EQ(status[0], c.status) << out;
  EXPECT_NE(out.find(c.says), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OreboundArguments,
    ::testing::Values(
        BadArguments{"UnknownOption", {"--headless", "--fly"}, 2, "--fly"},
        BadArguments{"ZeroMatches", {"--headless", "--matches", "0"}, 2, "--matches"},
        BadArguments{"ProfileWithSlash", {"--headless", "--profile", "../other"}, 2, "profile name"},
        BadArguments{"EmptyProfile", {"--headless", "--profile", ""}, 2, "profile name"},
        BadArguments{"RelayWithoutPort", {"--headless", "--relay", "127.0.0.1"}, 2, "a.b.c.d:PORT"},
        BadArguments{"RelayPortOutOfRange", {"--headless", "--relay", "127.0.0.1:70000"}, 2, "port 1-65535"},
        BadArguments{"RelayHostName", {"--headless", "--relay", "example.org:7777"}, 2, "a.b.c.d:PORT"},
        BadArguments{"BackendScheme", {"--headless", "--backend", "ftp://127.0.0.1:8080"}, 2, "backend URL"},
        BadArguments{"BackendUserInfo", {"--headless", "--backend", "http://me:secret@127.0.0.1"}, 2, "backend URL"},
        BadArguments{"BackendQuery", {"--headless", "--backend", "http://127.0.0.1/?x=1"}, 2, "backend URL"},
        BadArguments{"ContentMissing", {"--headless", "--content", "/nonexistent/content"}, 2, "--content"},
        BadArguments{"NoDisplay", {"--autopilot"}, 3, "the window cannot open"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OreboundBinary, UnreachableBackendFailsWithAMessage) {
  const std::string backend = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto child = Start({"--headless", "--autopilot", "--matches", "1", "--profile", "lonely", "--backend", backend,
                      "--relay", "127.0.0.1:9"});
  const auto status = WaitAll({child.get()}, kGiveUpLimit);
  const std::string out = Joined(child->Lines());
  EXPECT_NE(status[0], 0) << out;
  EXPECT_NE(status[0], -1) << "it did not give up by itself\n" << out;
  EXPECT_NE(out.find("start-up failed"), std::string::npos) << out;
}

TEST_F(OreboundBinary, UnreachableSessionServiceFailsAfterThreeAttempts) {
  PastTutorial("stranded");
  ChildProcess backend({OREBOUND_BACKEND_BINARY, "--port", "0", "--log-level", "error", "--db",
                        "sqlite:" + (Data() / "backend.db").string()});
  const auto backendLine = backend.WaitForLine("listening on ", kQuickLimit);
  ASSERT_TRUE(backendLine) << "the backend did not start";
  // A UDP port nobody serves: each attempt waits for the service's connect time-out.
  auto child = Start({"--headless", "--autopilot", "--matches", "1", "--profile", "stranded", "--backend",
                      "http://127.0.0.1:" + std::to_string(testing_support::ListeningPort(*backendLine)), "--relay",
                      "127.0.0.1:" + std::to_string(ClosedPort())});
  const auto status = WaitAll({child.get()}, kGiveUpLimit);
  const std::string out = Joined(child->Lines());
  EXPECT_EQ(status[0], 1) << out;
  EXPECT_NE(out.find("session failure: cannot reach the session service"), std::string::npos) << out;
  EXPECT_EQ(out.find("play state"), std::string::npos) << out;
}

// Both autopilots plant miners and collect stones; the host posts the team's score for each. No
// monsters come: while one is in its sights an autopilot stands and shoots instead of fetching
// ingots, and this match is about the mining.
TEST_F(OreboundBinary, TwoPlayersPlayOneQuickMatchTogether) {
  const fs::path content = ShortContent(40.0);
  WithoutMonsters(content);
  PastTutorial("host_side");
  PastTutorial("join_side");

  Services services;
  ASSERT_NO_FATAL_FAILURE(StartServices(services));
  // Bots would wait longer than the match may take: the two players fill the seats in whatever
  // order they reach the session service.
  const auto player = [&](const std::string& profile) {
    return Start({"--headless", "--autopilot", "--matches", "1", "--profile", profile, "--backend", services.backendUrl,
                  "--relay", services.relayAddress, "--content", content.string(), "--seed", "5", "--bot-wait", "86400",
                  "--report", (Data() / (profile + ".jsonl")).string()});
  };
  auto first = player("host_side");
  auto second = player("join_side");
  const auto status = WaitAll({first.get(), second.get()}, kMatchLimit);
  const std::string out1 = Joined(first->Lines());
  const std::string out2 = Joined(second->Lines());
  const std::string both = "--- host_side\n" + out1 + "--- join_side\n" + out2;
  ASSERT_EQ(status[0], 0) << both;
  ASSERT_EQ(status[1], 0) << both;

  // Whichever reached the relay first hosts; the other joined that very session.
  const std::regex hosting("hosting \"([^\"]+)\"");
  const std::regex joined("joined \"([^\"]+)\"");
  std::smatch host, client;
  const bool firstHosts = std::regex_search(out1, host, hosting);
  const std::string& clientOut = firstHosts ? out2 : out1;
  if (!firstHosts) {
    ASSERT_TRUE(std::regex_search(out2, host, hosting)) << both;
  }
  ASSERT_TRUE(std::regex_search(clientOut, client, joined)) << both;
  EXPECT_EQ(host[1].str(), client[1].str()) << both;

  for (const std::string* out : {&out1, &out2}) {
    EXPECT_NE(out->find("play state INGAME"), std::string::npos) << both;
    EXPECT_NE(out->find("match over"), std::string::npos) << both;
    EXPECT_NE(out->find("done: 1 match played"), std::string::npos) << both;
    // Two humans fill the level's two spawn points: no bot took a seat.
    EXPECT_EQ(out->find("a bot"), std::string::npos) << both;
  }
  const std::string& hostOut = firstHosts ? out1 : out2;
  EXPECT_NE(hostOut.find("scores posted"), std::string::npos) << both;

  // Each peer's report names both players, and together they collected the match's stones. The
  // host, which runs the miners, saw each player plant one (who picks up which ingot is a race the
  // nearer player wins). Every player's posted score is the team's: the stones, doubled for a
  // complete mission.
  int teamScore = -1;
  for (const char* profile : {"host_side", "join_side"}) {
    const auto line = nlohmann::json::parse(testing_support::ReadFile(Data() / (std::string(profile) + ".jsonl")));
    const auto& players = line.at("players");
    ASSERT_EQ(players.size(), 2u) << line.dump();
    const bool hostReport = line.at("mode") == "host";
    int collected = 0;
    for (const auto& p : players) {
      if (hostReport) {
        EXPECT_GT(p.at("minersPlanted").get<int>(), 0) << profile << ": " << line.dump() << "\n" << both;
      }
      EXPECT_FALSE(p.at("bot").get<bool>()) << line.dump();
      collected += p.at("ingotsCollected").get<int>();
    }
    const int stones = line.at("stones").get<int>();
    EXPECT_GT(stones, 0) << line.dump();
    EXPECT_EQ(collected, stones) << line.dump();
    const int score = line.at("outcome") == "complete" ? 2 * stones : stones;
    if (profile == std::string(firstHosts ? "host_side" : "join_side")) teamScore = score;
  }
  const std::regex posted("scores posted: \\S+ is rank \\d+ with (\\d+)");
  int postedCount = 0;
  for (std::sregex_iterator it(hostOut.begin(), hostOut.end(), posted), end; it != end; ++it, ++postedCount)
    EXPECT_EQ(std::stoi((*it)[1].str()), teamScore) << hostOut;
  EXPECT_EQ(postedCount, 2) << hostOut;

  // Both profiles moved on to the next level.
  engine::LogOptions options;
  options.console = false;
  engine::Log log(options);
  for (const char* profile : {"host_side", "join_side"}) {
    engine::PreferenceStore prefs(Data() / "orebound" / "profiles" / profile / "prefs.json", log);
    EXPECT_EQ(prefs.GetInt("CurrentLevel"), 2) << profile;
  }
}

// What a sanitizer build writes when it finds a fault.
void ExpectNoSanitizerReport(const std::string& out) {
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "double free", "corrupted"})
    EXPECT_EQ(out.find(report), std::string::npos) << report << "\n" << out;
}

TEST_F(OreboundBinary, AStopBySignalDuringTheTutorialEndsCleanly) {
  const fs::path content = ShortContent(100000.0);
  auto child = Start({"--headless", "--autopilot", "--profile", "tutorial_stop", "--content", content.string(),
                      "--relay", "127.0.0.1:" + std::to_string(ClosedPort())});
  ASSERT_TRUE(child->WaitForLine("play state INGAME", kMatchLimit)) << Joined(child->Lines());
  ASSERT_TRUE(child->WaitForLine("player 0 is ", kMatchLimit)) << Joined(child->Lines());
  child->Signal(SIGTERM);
  const auto status = WaitAll({child.get()}, kMatchLimit);
  const std::string out = Joined(child->Lines());
  EXPECT_EQ(status[0], 0) << out;
  EXPECT_NE(out.find("stopped by a signal"), std::string::npos) << out;
  ExpectNoSanitizerReport(out);
}

TEST_F(OreboundBinary, AStopBySignalMidMatchEndsHostAndClientCleanly) {
  const fs::path content = ShortContent(100000.0);
  PastTutorial("stop_a");
  PastTutorial("stop_b");
  Services services;
  ASSERT_NO_FATAL_FAILURE(StartServices(services));
  const auto player = [&](const std::string& profile) {
    return Start({"--headless", "--autopilot", "--profile", profile, "--backend", services.backendUrl, "--relay",
                  services.relayAddress, "--content", content.string(), "--bot-wait", "86400"});
  };
  auto first = player("stop_a");
  auto second = player("stop_b");
  for (ChildProcess* child : {first.get(), second.get()})
    ASSERT_TRUE(child->WaitForLine("play state INGAME", kMatchLimit)) << Joined(child->Lines());
  // Play is under way on both: each has seen the other player's name.
  for (ChildProcess* child : {first.get(), second.get()})
    ASSERT_TRUE(child->WaitForLine("player 1 is ", kMatchLimit)) << Joined(child->Lines());
  // The host and the client are stopped while the session runs, the one's end arriving at the other.
  first->Signal(SIGTERM);
  second->Signal(SIGINT);
  const auto status = WaitAll({first.get(), second.get()}, kMatchLimit);
  for (size_t i = 0; i < 2; ++i) {
    ChildProcess* child = i == 0 ? first.get() : second.get();
    const std::string out = Joined(child->Lines());
    EXPECT_EQ(status[i], 0) << out;
    EXPECT_NE(out.find("stopped by a signal"), std::string::npos) << out;
    ExpectNoSanitizerReport(out);
  }
}

TEST_F(OreboundBinary, ReportHasOneLinePerMatch) {
  const fs::path content = ShortContent(20.0);
  const fs::path report = Data() / "report.jsonl";
  auto child =
      Start({"--headless", "--autopilot", "--matches", "1", "--profile", "reporter", "--content", content.string(),
             "--relay", "127.0.0.1:" + std::to_string(ClosedPort()), "--report", report.string()});
  const auto status = WaitAll({child.get()}, kMatchLimit);
  const std::string out = Joined(child->Lines());
  ASSERT_EQ(status[0], 0) << out;

  const std::string text = testing_support::ReadFile(report);
  ASSERT_FALSE(text.empty()) << out;
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  const auto line = nlohmann::json::parse(text);
  EXPECT_EQ(line.at("profile"), "reporter");
  EXPECT_FALSE(line.at("level").get<std::string>().empty()) << text;
  EXPECT_EQ(line.at("mode"), "single player");
  // Nobody mines in 20 s: the oxygen ends the mission unfinished.
  EXPECT_EQ(line.at("outcome"), "failed") << text;
  EXPECT_GT(line.at("goal").get<int>(), line.at("stones").get<int>()) << text;
  // From the start of play to the end of the oxygen, in game seconds.
  EXPECT_NEAR(line.at("durationSeconds").get<double>(), 20.0, 0.5) << text;
  EXPECT_GE(line.at("teamLevel").get<int>(), 2) << "the first grant comes 5 s into play\n" << text;
  const auto& network = line.at("network");
  for (const char* figure : {"roundTripMs", "snapshotsReceived", "predictionCorrections", "largestCorrection",
                             "resimulatedTicks", "packetLoss"})
    EXPECT_EQ(network.at(figure), 0) << figure << " in a single-player match\n" << text;
}

// The tutorial's first level-up switches a spawner on: its monsters reach the players and hit
// them. The report counts both.
TEST_F(OreboundBinary, TutorialMonstersSpawnAndHitThePlayer) {
  // The brain shoots the monsters down and outruns the ones that close in, and planted miners draw
  // monsters too: in this copy of the content the monsters outlast any shooting and run twice as
  // fast as the players, and a miner falls at the first blow, so they reach a player.
  const fs::path content = ShortContent(60.0, [](nlohmann::json& game) {
    const double playerSpeed = game["playerSettings"]["speed"].get<double>();
    for (const char* kind : {"mele", "range", "jumper"}) {
      auto& monster = game["monster"][kind];
      monster["baseHealth"] = monster["baseHealth"].get<int>() * 1000;
      monster["speed"] = playerSpeed * 2.0;
    }
  });
  EditLevels(content, [](nlohmann::json& level) {
    for (auto& vein : level["oreVeins"]) vein["minerHealth"] = 1;
  });
  const fs::path report = Data() / "report.jsonl";
  auto child = Start({"--headless", "--autopilot", "--matches", "1", "--profile", "tutorial_monsters", "--content",
                      content.string(), "--relay", "127.0.0.1:" + std::to_string(ClosedPort()), "--seed", "5",
                      "--report", report.string()});
  const auto status = WaitAll({child.get()}, kMatchLimit);
  const std::string out = Joined(child->Lines());
  ASSERT_EQ(status[0], 0) << out;

  const auto line = nlohmann::json::parse(testing_support::ReadFile(report));
  ASSERT_GE(line.at("teamLevel").get<int>(), 2) << line.dump();
  ASSERT_TRUE(line.contains("monsters") && line.contains("players")) << line.dump();
  int spawned = 0;
  for (const auto& [kind, count] : line.at("monsters").at("spawned").items()) spawned += count.get<int>();
  EXPECT_GT(spawned, 0) << line.dump();
  long long damage = 0;
  for (const auto& player : line.at("players")) damage += player.at("damageTaken").get<long long>();
  EXPECT_GT(damage, 0) << line.dump();
}

}  // namespace

// The autopilot's tutorial with shooting and skills: its player fires at the monsters and kills
// them, the kills level the team up, the autopilot takes a skill at each choice, and the report and
// the match-over line count it all.
TEST_F(OreboundBinary, TutorialRunShootsKillsAndChoosesSkills) {
  const fs::path content = ShortContent(60.0);
  const fs::path report = Data() / "report.jsonl";
  auto child =
      Start({"--headless", "--autopilot", "--matches", "1", "--profile", "tutorial_run", "--content", content.string(),
             "--relay", "127.0.0.1:" + std::to_string(ClosedPort()), "--seed", "5", "--report", report.string()});
  const auto status = WaitAll({child.get()}, kMatchLimit);
  const std::vector<std::string> lines = child->Lines();
  const std::string out = Joined(lines);
  ASSERT_EQ(status[0], 0) << out;

  // The skills the autopilot took while the match ran, in order.
  std::vector<std::string> chosen;
  std::string matchOver;
  const std::regex choose(R"(autopilot: choose (\w+))");
  for (const std::string& l : lines) {
    if (l.find("match over: ") != std::string::npos) {
      matchOver = l;
      break;
    }
    if (std::smatch m; std::regex_search(l, m, choose)) chosen.push_back(m[1]);
  }
  ASSERT_FALSE(matchOver.empty()) << out;
  ASSERT_FALSE(chosen.empty()) << out;

  const auto line = nlohmann::json::parse(testing_support::ReadFile(report));
  const auto& players = line.at("players");
  const auto human = std::find_if(players.begin(), players.end(), [](const auto& p) { return !p.at("bot"); });
  ASSERT_NE(human, players.end()) << line.dump();
  EXPECT_GT(human->at("shots").get<int>(), 0) << line.dump();
  EXPECT_GT(human->at("hits").get<int>(), 0) << line.dump();
  EXPECT_EQ(human->at("skills").get<std::vector<std::string>>(), chosen) << line.dump() << "\n" << out;

  int kills = 0, skills = 0, killed = 0;
  for (const auto& p : players) {
    kills += p.at("kills").get<int>();
    skills += static_cast<int>(p.at("skills").size());
  }
  for (const auto& [kind, n] : line.at("monsters").at("killed").items()) killed += n.get<int>();
  EXPECT_GT(kills, 0) << line.dump();
  EXPECT_LE(kills, killed) << "a monster dies once, so one player at most is credited with it\n" << line.dump();
  EXPECT_GE(line.at("teamLevel").get<int>(), 2) << line.dump();
  EXPECT_NE(matchOver.find("kills " + std::to_string(kills) + ", skills " + std::to_string(skills)), std::string::npos)
      << matchOver;
  // The stones per player, as the report and the match-over line give them, add up to the team's.
  int collected = 0;
  for (const auto& p : players) collected += p.at("ingotsCollected").get<int>();
  EXPECT_EQ(collected, line.at("stones").get<int>()) << line.dump();
  const std::string name = human->at("name").get<std::string>();
  const std::string humanStones =
      (name.empty() ? "?" : name) + " " + std::to_string(human->at("ingotsCollected").get<int>());
  EXPECT_NE(matchOver.find(humanStones), std::string::npos) << humanStones << "\n" << matchOver;
}
