/*
 * Records harness matches to files and replays them, checking that a replay reaches the recorded
 * end state, that recording does not disturb the match, and that altered or unusable files are
 * reported. Record plays a match with a recorder attached to the host world; Replay runs the file
 * and captures status, output and errors. All tests share one temporary folder, content and
 * backend, so each picks its own file names.
 */
#include "sim/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/replay/match_recorder.h"
#include "game/replay/match_recording.h"
#include "sim/match_harness.h"
#include "sim_content.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
namespace SR = Sources::Replay;

// The status starts at -1, which none of the tests expects from a replay.
struct Played {
  int status = -1;
  std::string out, err;
};

class Replays : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testing_support::TempDir("orebound-replay");
    // Content() reads dir, so the folder has to exist first.
    WriteShortContent(Content());
    backend = new sim::SimBackend();
  }
  static void TearDownTestSuite() {
    delete backend;
    delete dir;
  }
  static fs::path Content() { return dir->path() / "content"; }

  // A match of the harness with the host's matches recorded to `file`.
  static void Record(int players, uint64_t seed, const fs::path& file) {
    sim::MatchSpec plan;
    plan.contentDir = Content();
    plan.players = players;
    plan.seed = seed;
    // A lossy link seeded with the match seed: the recording covers late and lost packets, yet the
    // same arguments play the same match.
    plan.net = {.latencyMs = 30, .jitterMs = 10, .lossPct = 3, .seed = seed};
    // The lambda holds references to this function's arguments, so it is only good for the
    // RunMatch call below.
    plan.onHostWorld = [&](engine::World& host) { SR::MatchRecorder::Attach(host, file, Content()); };
    const sim::MatchResult result = sim::RunMatch(plan, *backend);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(fs::exists(file));
  }
  // Without `on` the replay uses the suite's backend, the one the match was recorded on.
  static Played Replay(const fs::path& file, const fs::path& content = Content(), sim::SimBackend* on = nullptr) {
    std::ostringstream out, err;
    Played p;
    p.status = sim::RunReplay(file, {content}, on ? *on : *backend, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
  }
  static std::vector<char> Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const fs::path& file, const std::vector<char>& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before a
    // replay opens it. Opening also drops whatever the file held before.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static testing_support::TempDir* dir;
  static sim::SimBackend* backend;
};
testing_support::TempDir* Replays::dir = nullptr;
sim::SimBackend* Replays::backend = nullptr;

TEST_F(Replays, ARecordedMatchReachesTheRecordedEndState) {
  // The one-player run covers a match in which a bot takes the second place.
  for (int players : {2, 1}) {
    SCOPED_TRACE("players " + std::to_string(players));
    const fs::path file = dir->path() / ("match-" + std::to_string(players) + ".replay");
    Record(players, 5, file);
    SR::Recording recording;
    std::string error;
    ASSERT_TRUE(SR::ReadRecording(file, recording, error)) << error;
    // The recording must contain state checks; without them the missing "diverged" below would say
    // nothing about the ticks before the end.
    EXPECT_TRUE(std::any_of(recording.stream.events.begin(), recording.stream.events.end(),
                            [](const auto& e) { return e.kind == net::RecordedEvent::Kind::Check; }));
    const Played p = Replay(file);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("replay: same end state"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("diverged"), std::string::npos) << p.out;
  }
}

// A replay needs none of the recorded players' accounts: on a backend that never saw them, the
// match is not registered again and plays as recorded.
TEST_F(Replays, AReplayNeedsNoneOfTheRecordedAccounts) {
  const fs::path file = dir->path() / "accounts.replay";
  Record(2, 17, file);
  // Newly made, so it has no accounts from the recording or from other tests.
  sim::SimBackend elsewhere;
  const Played p = Replay(file, Content(), &elsewhere);
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_NE(p.out.find("replay: same end state"), std::string::npos) << p.out;
}

// Recording changes nothing of the match: the harness's report is the same with and without it.
TEST_F(Replays, ARecordedMatchPlaysAsAnUnrecordedOne) {
  sim::MatchSpec plan;
  plan.contentDir = Content();
  plan.players = 2;
  plan.seed = 13;
  const sim::MatchResult plain = sim::RunMatch(plan, *backend);
  const fs::path file = dir->path() / "same.replay";
  // Only this hook differs between the two specs; seed, players and content stay the same.
  plan.onHostWorld = [&](engine::World& host) { SR::MatchRecorder::Attach(host, file, Content()); };
  const sim::MatchResult recorded = sim::RunMatch(plan, *backend);
  ASSERT_TRUE(plain.ok && recorded.ok) << plain.error << recorded.error;
  EXPECT_TRUE(fs::exists(file));
  // Equality of the whole record, not just of the outcome, shows that the recorder left the match
  // alone.
  EXPECT_EQ(plain.record, recorded.record);
}

// The comparison can fail: a recording whose client inputs were altered ends elsewhere, and says so.
TEST_F(Replays, AlteredInputsReachAnotherEndStateAndSayWhat) {
  const fs::path file = dir->path() / "altered.replay";
  Record(2, 9, file);
  SR::Recording recording;
  std::string error;
  ASSERT_TRUE(SR::ReadRecording(file, recording, error)) << error;
  // Counts the inputs that qualify, not those changed: the first, fourth, seventh and so on are
  // zeroed. A count above 0 still means that at least one was, since the first qualifies for
  // zeroing. Slot 0 is left as recorded.
  int altered = 0;
  for (auto& e : recording.stream.events)
    for (auto& in : e.inputs)
      if (in.slot != 0 && in.present && !in.bytes.empty() && altered++ % 3 == 0)
        std::fill(in.bytes.begin(), in.bytes.end(), 0);
  ASSERT_GT(altered, 0);
  // Goes through the writer instead of patching bytes, so the file stays a readable recording and
  // the replay gets as far as comparing states.
  ASSERT_TRUE(SR::WriteRecording(file, recording, error)) << error;
  const Played p = Replay(file);
  // A refused file also gives 1; here the reason is in the output, whereas refusals write theirs
  // to the error stream.
  EXPECT_EQ(p.status, 1) << p.out;
  EXPECT_NE(p.out.find("differs"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("positions"), std::string::npos) << p.out;
  // The state checks say where: a tick after the first altered input, and what went elsewhere.
  EXPECT_NE(p.out.find("replay: diverged at tick "), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("): players"), std::string::npos) << p.out;
}

TEST_F(Replays, BadFilesAndOtherContentAreRefusedWithAReason) {
  const fs::path good = dir->path() / "good.replay";
  Record(1, 3, good);
  const std::vector<char> bytes = Bytes(good);
  const fs::path otherContent = dir->path() / "other-content";
  // The extra argument makes this content differ from the folder the match was recorded with.
  WriteShortContent(otherContent, 26.0);
  struct Case {
    const char* name;
    // Takes the bytes by value, so each case starts from the good recording.
    std::function<std::vector<char>(std::vector<char>)> mangle;
    std::string expected;
    fs::path content;
  };
  const std::vector<Case> cases = {
      {"truncated",
       [](auto b) {
         // Half the file keeps the start intact, so it is recognised as a recording and refused
         // for its missing end.
         b.resize(b.size() / 2);
         return b;
       },
       "truncated or corrupt", Content()},
      {"a flipped byte",
       [](auto b) {
         // XOR with a nonzero value changes the byte whatever it was.
         b[b.size() / 3] ^= 0x5a;
         return b;
       },
       "truncated or corrupt", Content()},
      {"foreign",
       [](auto) {
         std::string s = "{\"not\": \"a recording\"}";
         return std::vector<char>(s.begin(), s.end());
       },
       "does not start as a recording", Content()},
      {"empty", [](auto) { return std::vector<char>(); }, "does not start as a recording", Content()},
      {"a later version",
       [](auto b) {
         // Nothing else in the file is adjusted, yet the message must name the version and not
         // call the file corrupt.
         b[8] = 99;
         return b;
       },
       "format version 99", Content()},
      {"other content", [](auto b) { return b; }, "other content", otherContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir->path() / "bad.replay";
    // The cases reuse one file name, each overwriting the last.
    Write(file, c.mangle(bytes));
    const Played p = Replay(file, c.content);
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find(c.expected), std::string::npos) << p.err;
  }
  // No test writes this name, so the replay must report a file it cannot open.
  const Played missing = Replay(dir->path() / "none.replay");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

}  // namespace
