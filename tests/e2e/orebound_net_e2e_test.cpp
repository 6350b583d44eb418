// Two headless autopilot players finish a quick match through the real orebound-relay while the
// joining one plays over the network conditioner: a long, lossy link between the players.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e_fixture.h"
#include "support/files.h"

using namespace orebound_e2e;

namespace {

TEST_F(OreboundBinary, TwoPlayersFinishAQuickMatchOverAConditionedLink) {
  const fs::path content = ShortContent(40.0);
  WithoutMonsters(content);
  PastTutorial("steady_host");
  PastTutorial("far_client");
  Services services;
  // A fatal assertion inside StartServices returns from that helper alone. Without this wrapper
  // the test would carry on with a backend URL and relay address that may never have been filled
  // in.
  ASSERT_NO_FATAL_FAILURE(StartServices(services));
  // Both players get the same content folder, seed and services, so they differ by profile and by
  // the extra arguments appended last. The report is named after the profile, which is how the
  // checks at the end find each player's file.
  const auto player = [&](const std::string& profile, Args extra) {
    Args args{"--headless", "--autopilot", "--matches", "1", "--profile", profile, "--backend", services.backendUrl,
              "--relay", services.relayAddress, "--content", content.string(), "--seed", "5", "--bot-wait", "86400",
              "--report", (Data() / (profile + ".jsonl")).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(args);
  };
  auto host = player("steady_host", {});
  // The second player starts only after the first has announced its session. This order fixes the
  // roles: the mode check below expects far_client to be the client.
  ASSERT_TRUE(host->WaitForLine("hosting \"", kMatchLimit)) << Joined(host->Lines());
  auto client = player("far_client", {"--net-latency", "100", "--net-loss", "5"});
  // The statuses come back in the order of the list, host first and client second. The list
  // borrows raw pointers, so host and client must stay alive until their lines have been read.
  const auto status = WaitAll({host.get(), client.get()}, kMatchLimit);
  const std::string hostOut = Joined(host->Lines());
  const std::string clientOut = Joined(client->Lines());
  const std::string both = "--- host\n" + hostOut + "--- client\n" + clientOut;
  // Fatal, because the report files parsed below are worth reading only after both players ended
  // normally.
  ASSERT_EQ(status[0], 0) << both;
  ASSERT_EQ(status[1], 0) << both;

  EXPECT_NE(clientOut.find("network conditioner: +100 ms (jitter 0-0 ms), 5 % loss each way"), std::string::npos)
      << both;
  // The latency and loss flags went to the client alone, so the host must not mention a
  // conditioner.
  EXPECT_EQ(hostOut.find("network conditioner"), std::string::npos) << both;
  EXPECT_NE(clientOut.find("joined \""), std::string::npos) << both;
  for (const std::string* out : {&hostOut, &clientOut}) {
    EXPECT_NE(out->find("match over"), std::string::npos) << both;
    EXPECT_NE(out->find("done: 1 match played"), std::string::npos) << both;
  }
  EXPECT_NE(hostOut.find("scores posted"), std::string::npos) << both;

  // The client's link to the host runs through the conditioner both ways: 100 ms out, 100 ms back.
  const auto line = nlohmann::json::parse(testing_support::ReadFile(Data() / "far_client.jsonl"));
  EXPECT_EQ(line.at("mode"), "client") << line.dump();
  // Nominal delay is 100 + 100 = 200 ms; the bound sits 10 ms lower to allow for measuring error.
  // There is no upper bound, since a busy machine can only add to the time.
  EXPECT_GE(line.at("network").at("roundTripMs").get<double>(), 190.0) << line.dump();
  // The whole file is parsed as one JSON value. That works because one match leaves one line; a
  // second record would make parse throw.
  const auto hostLine = nlohmann::json::parse(testing_support::ReadFile(Data() / "steady_host.jsonl"));
  EXPECT_EQ(hostLine.at("outcome"), line.at("outcome")) << "both saw the same result\n" << both;
  EXPECT_EQ(hostLine.at("stones"), line.at("stones")) << both;
}

// The host records a match it plays with a remote human; the simulator replays it, host alone,
// to the same end state.
TEST_F(OreboundBinary, AMatchHostedForARemotePlayerReplaysToTheSameEndState) {
  const fs::path content = ShortContent(40.0);
  PastTutorial("recording_host");
  PastTutorial("remote_player");
  Services services;
  ASSERT_NO_FATAL_FAILURE(StartServices(services));
  const fs::path recording = Data() / "match.replay";
  // The seed is a parameter here so that the two players can differ, 7 for the host and 8 for the
  // client. The simulator is given neither on its command line.
  const auto player = [&](const std::string& profile, const std::string& seed, Args extra) {
    Args args{"--headless", "--autopilot", "--matches", "1", "--profile", profile, "--backend", services.backendUrl,
              "--relay", services.relayAddress, "--content", content.string(), "--seed", seed, "--bot-wait", "86400"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(args);
  };
  auto host = player("recording_host", "7", {"--record", recording.string()});
  ASSERT_TRUE(host->WaitForLine("hosting \"", kMatchLimit)) << Joined(host->Lines());
  // Jitter joins latency and loss here, so the client's traffic reaches the host at uneven times
  // while the match is being recorded.
  auto client = player("remote_player", "8", {"--net-latency", "30", "--net-jitter", "10", "--net-loss", "2"});
  const auto status = WaitAll({host.get(), client.get()}, kMatchLimit);
  const std::string both = "--- host\n" + Joined(host->Lines()) + "--- client\n" + Joined(client->Lines());
  ASSERT_EQ(status[0], 0) << both;
  ASSERT_EQ(status[1], 0) << both;
  // Checked before the simulator starts, so that a missing recording fails here with both players'
  // output and not as a confusing replay error.
  ASSERT_TRUE(fs::exists(recording)) << both;

  // The replay gets no relay, backend or profile, just the recording and the same content folder
  // the match was played with.
  auto replay = std::make_unique<ChildProcess>(
      Args{OREBOUND_SIM_BINARY, "--content", content.string(), "--replay", recording.string()});
  const auto replayStatus = WaitAll({replay.get()}, kMatchLimit);
  const std::string out = Joined(replay->Lines());
  EXPECT_EQ(replayStatus[0], 0) << out << both;
  // The success line is required as well as the zero exit status, so a run that ended normally
  // without comparing end states would not pass.
  EXPECT_NE(out.find("replay: same end state"), std::string::npos) << out;
  EXPECT_EQ(out.find("diverged"), std::string::npos) << out;
}

}  // namespace
