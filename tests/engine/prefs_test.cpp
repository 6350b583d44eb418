/*
 * Tests PreferenceStore, a typed key-value store backed by a JSON file. Most tests write through
 * one instance and read back through another on the same path, so a value only passes if it
 * reached the disk. The constructor loads the file, and each change is written before the call
 * returns. A file that cannot be parsed is moved aside and the store starts empty, while a failed
 * write is logged and leaves the values in memory. One test kills a writing child process again
 * and again to show that the file is replaced as a whole.
 */
#include "engine/prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "support/files.h"

namespace fs = std::filesystem;
using engine::Log;
using engine::LogLevel;
using engine::LogOptions;
using engine::PreferenceStore;

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

size_t CountErrors(const Log& log) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.level == LogLevel::Error;
  return n;
}

// Sorted because directory_iterator yields entries in no specified order, and callers compare the
// whole list.
std::vector<std::string> EntryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Comparing bits tells -0.0f from 0.0f, which == treats as equal.
uint32_t BitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

class PreferenceStoreTest : public ::testing::Test {
 protected:
  testing_support::TempDir scratch{"orebound-prefs"};
  fs::path dir = scratch.path();
  // The profile directory is not created here: tests that need it beforehand make it themselves,
  // and the others leave it to the first write.
  fs::path file = dir / "profile" / "prefs.json";
  Log log{LogOptions{.name = "t", .console = false}};
};

TEST_F(PreferenceStoreTest, RoundTripsEveryTypeExactlyAcrossInstances) {
  // Values that a careless text conversion would change: 0.1f and 1/3 have no short exact form,
  // 16777217 is 2^24 + 1 and already rounds to 16777216 as a float, and the smallest denormal
  // could be flushed to zero. 3.0f has no fraction but must still come back as a float.
  const std::vector<float> floats = {0.1f,
                                     -2.5f,
                                     1.0f / 3.0f,
                                     16777217.0f,
                                     std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::lowest(),
                                     std::numeric_limits<float>::min(),
                                     std::numeric_limits<float>::denorm_min(),
                                     -0.0f,
                                     3.0f};
  const std::vector<std::string> strings = {"", "plain", "quote \" backslash \\ tab \t newline \n", "Grüße, 鉱石 ⛏",
                                            std::string(100000, 'x')};
  {
    // The inner scope destroys this store before the next one opens the file.
    PreferenceStore store(file, log);
    store.SetInt("CurrentLevel", 2);
    store.SetInt("min", std::numeric_limits<int>::min());
    store.SetInt("max", std::numeric_limits<int>::max());
    for (size_t i = 0; i < floats.size(); ++i) store.SetFloat("f" + std::to_string(i), floats[i]);
    for (size_t i = 0; i < strings.size(); ++i) store.SetString("s" + std::to_string(i), strings[i]);
    store.SetString("", "empty key");
    store.SetInt("gone", 1);
    store.DeleteKey("gone");
  }
  ASSERT_TRUE(fs::exists(file)) << "the parent directory is created on first write";

  PreferenceStore again(file, log);
  EXPECT_EQ(again.GetInt("CurrentLevel"), 2);
  EXPECT_EQ(again.GetInt("min"), std::numeric_limits<int>::min());
  EXPECT_EQ(again.GetInt("max"), std::numeric_limits<int>::max());
  for (size_t i = 0; i < floats.size(); ++i) {
    // 99.0f is not among the stored values, so a lost key cannot pass by returning its default.
    EXPECT_EQ(BitsOf(again.GetFloat("f" + std::to_string(i), 99.0f)), BitsOf(floats[i])) << floats[i];
  }
  for (size_t i = 0; i < strings.size(); ++i) {
    EXPECT_EQ(again.GetString("s" + std::to_string(i), "default"), strings[i]);
  }
  // The empty string is a valid key.
  EXPECT_EQ(again.GetString(""), "empty key");
  EXPECT_FALSE(again.HasKey("gone"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PreferenceStoreTest, TypeMismatchReadsTheDefault) {
  PreferenceStore store({}, log);
  store.SetInt("i", 7);
  store.SetFloat("f", 2.0f);
  store.SetString("s", "5");

  // The defaults differ from what a conversion would give: 7 read as a float would be 7.0 and the
  // text "5" read as an int would be 5. Getting the default shows that getters do not convert
  // between types.
  EXPECT_EQ(store.GetFloat("i", -1.0f), -1.0f);
  EXPECT_EQ(store.GetString("i", "d"), "d");
  EXPECT_EQ(store.GetInt("f", -1), -1);
  EXPECT_EQ(store.GetString("f", "d"), "d");
  EXPECT_EQ(store.GetInt("s", -1), -1);
  EXPECT_EQ(store.GetFloat("s", -1.0f), -1.0f);
  EXPECT_EQ(store.GetInt("missing", 42), 42);
  EXPECT_TRUE(store.HasKey("i"));
  EXPECT_FALSE(store.HasKey("missing"));

  // The last Set decides the type.
  store.SetString("i", "now text");
  EXPECT_TRUE(store.Save()) << "an in-memory store has nothing to write";
  EXPECT_EQ(store.GetInt("i", -1), -1);
  EXPECT_EQ(store.GetString("i"), "now text");
}

TEST_F(PreferenceStoreTest, EveryChangeIsWrittenThrough) {
  PreferenceStore store(file, log);
  store.SetInt("a", 1);
  // The first store is still alive and Save has not been called, so the value must have been
  // written by SetInt itself.
  EXPECT_EQ(PreferenceStore(file, log).GetInt("a"), 1);
  store.SetInt("a", 2);
  EXPECT_EQ(PreferenceStore(file, log).GetInt("a"), 2);
  store.SetString("b", "x");
  store.DeleteKey("a");
  EXPECT_FALSE(PreferenceStore(file, log).HasKey("a"));
  store.DeleteAll();
  // Key b was still stored before DeleteAll, so its absence here shows that the clearing was
  // written too.
  PreferenceStore after(file, log);
  EXPECT_FALSE(after.HasKey("b"));
  EXPECT_EQ(CountErrors(log), 0u);
  // No temporary files are left next to the target.
  EXPECT_EQ(EntryNames(file.parent_path()), std::vector<std::string>{"prefs.json"});
}

TEST_F(PreferenceStoreTest, MissingFileStartsEmptyAndSilent) {
  PreferenceStore store(file, log);
  EXPECT_FALSE(store.HasKey("CurrentLevel"));
  EXPECT_EQ(store.File(), file);
  // A missing file is a normal first start and is not reported, unlike one that cannot be parsed.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(fs::exists(file)) << "loading does not create the file";
}

TEST_F(PreferenceStoreTest, LeftoverTemporaryFilesAreNotRead) {
  fs::create_directories(file.parent_path());
  const fs::path leftover = file.parent_path() / "prefs.json.tmp-Ab12Cd";
  // Cut off in the middle of a key, so parsing it by mistake would also leave an error in the log.
  WriteFile(leftover, R"({"a": {"type": "int", "value": 99}, "tru)");
  {
    PreferenceStore none(file, log);
    EXPECT_FALSE(none.HasKey("a"));
  }
  {
    PreferenceStore store(file, log);
    store.SetInt("a", 1);
  }
  // This time the leftover is valid JSON, and reading it would give 99 where the real file gives
  // 1.
  WriteFile(leftover, R"({"a": {"type": "int", "value": 99}})");
  PreferenceStore store(file, log);
  EXPECT_EQ(store.GetInt("a"), 1);
  EXPECT_TRUE(log.Lines().empty());
}

// A writer killed at random moments leaves the file either as it was or as it became, never torn.
TEST_F(PreferenceStoreTest, KilledWriterLeavesOldOrNewContent) {
  // The filler makes each write long enough for a kill to land inside it, and the number at both
  // ends of the payload shows whether the two ends belong together.
  const std::string filler(20000, '#');
  // The fixed seed repeats the delays, but where each kill lands still depends on scheduling.
  std::mt19937 delays(12345);
  int lastSeen = 0;
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      Log childLog(LogOptions{.name = "child", .console = false, .keep = 0});
      PreferenceStore store(file, childLog);
      // The first round reports its first whole write, so the run always has one to check; the
      // others report once loaded, and the kill falls anywhere in the writes after that.
      bool toReport = true;
      if (round > 0) {
        (void)!::write(ready[1], "r", 1);
        toReport = false;
      }
      // The child leaves this loop only by being killed, so it does not run the parent's remaining
      // code or the fixture's cleanup. Starting one past the loaded counter keeps the numbers
      // rising from round to round.
      for (int n = store.GetInt("counter") + 1;; ++n) {
        store.SetString("payload", std::to_string(n) + filler + std::to_string(n));
        store.SetInt("counter", n);
        if (toReport) {
          (void)!::write(ready[1], "w", 1);
          toReport = false;
        }
      }
    }
    ::close(ready[1]);
    char signal = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0
    // instead of blocking.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1) << "the writer died before it was ready";
    ::close(ready[0]);
    // Waits between 200 and 20199 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + delays() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Being ended by a signal shows that the child was still writing. After waitpid returns,
    // nothing else touches the file.
    ASSERT_TRUE(WIFSIGNALED(status));

    PreferenceStore store(file, log);
    // The streamed text is evaluated only on failure, when at least one line exists.
    ASSERT_EQ(CountErrors(log), 0u) << log.Lines().back().text;
    if (!store.HasKey("counter")) {
      ASSERT_EQ(lastSeen, 0) << "a written file never disappears";
      continue;
    }
    const int counter = store.GetInt("counter");
    // Equal is allowed, since the kill can come before the child finishes a new counter.
    EXPECT_GE(counter, lastSeen);
    lastSeen = counter;
    // The payload is written just before the counter and is never torn.
    const std::string payload = store.GetString("payload");
    const std::string same = std::to_string(counter), ahead = std::to_string(counter + 1);
    // A kill between the two Set calls leaves, for example, counter 7 with payload 8. A kill
    // before the next payload is in place leaves both at 7. Any other pair means a torn or lost
    // write.
    EXPECT_TRUE(payload == same + filler + same || payload == ahead + filler + ahead)
        << "counter " << counter << ", payload of " << payload.size() << " bytes";
  }
  EXPECT_GT(lastSeen, 0) << "the writer never completed a write";
}

// The name ends up in the test name, so it has to be unique and free of spaces and punctuation.
struct CorruptCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class PreferenceStoreCorruptTest : public PreferenceStoreTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(PreferenceStoreCorruptTest, LogsOnceMovesAsideAndStartsEmpty) {
  const std::string& bytes = GetParam().bytes;
  fs::create_directories(file.parent_path());
  WriteFile(file, bytes);

  // Loading happens in the constructor, so the error and the move are complete before any other
  // call.
  PreferenceStore store(file, log);

  EXPECT_EQ(log.Lines().size(), 1u);
  ASSERT_EQ(CountErrors(log), 1u);
  EXPECT_NE(log.Lines().front().text.find(file.string()), std::string::npos) << log.Lines().front().text;
  // Several cases hold a well-formed entry for a, and even that one must not be salvaged from a
  // bad file.
  EXPECT_FALSE(store.HasKey("a"));
  EXPECT_FALSE(fs::exists(file));
  const fs::path aside = file.string() + ".corrupt";
  ASSERT_TRUE(fs::exists(aside));
  EXPECT_EQ(ReadFile(aside), bytes);

  // The store keeps working and never overwrites what was set aside.
  store.SetInt("b", 3);
  EXPECT_EQ(PreferenceStore(file, log).GetInt("b"), 3);
  EXPECT_EQ(ReadFile(aside), bytes);
  // Still one error: the file written after the move loads cleanly.
  EXPECT_EQ(CountErrors(log), 1u);
}

// IntOutOfRange is 2^32, which would become 0 if cut to 32 bits. 1e999 is too large even for a
// double. OneBadAmongGood shows that a single bad entry rejects the whole file. Garbage contains a
// NUL, hence the explicit length of 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    PreferenceStore, PreferenceStoreCorruptTest,
    ::testing::Values(CorruptCase{"Garbage", std::string("\x00\xff\xfe\x13garbage\x80", 12)},
                      CorruptCase{"Truncated", R"({"a": {"type": "int", "value": 1}, "b": {"type": "str)"},
                      CorruptCase{"Array", R"([{"a": {"type": "int", "value": 1}}])"}, CorruptCase{"Number", "42"},
                      CorruptCase{"Empty", ""}, CorruptCase{"BareValue", R"({"a": 1})"},
                      CorruptCase{"IntTypeWithText", R"({"a": {"type": "int", "value": "two"}})"},
                      CorruptCase{"IntTypeWithFraction", R"({"a": {"type": "int", "value": 1.5}})"},
                      CorruptCase{"IntOutOfRange", R"({"a": {"type": "int", "value": 4294967296}})"},
                      CorruptCase{"FloatTypeWithText", R"({"a": {"type": "float", "value": "1.5"}})"},
                      CorruptCase{"FloatOverflow", R"({"a": {"type": "float", "value": 1e999}})"},
                      CorruptCase{"StringTypeWithNumber", R"({"a": {"type": "string", "value": 5}})"},
                      CorruptCase{"UnsupportedType", R"({"a": {"type": "bool", "value": true}})"},
                      CorruptCase{"MissingValue", R"({"a": {"type": "int"}})"},
                      CorruptCase{"OneBadAmongGood",
                                  R"({"a": {"type": "int", "value": 1}, "z": {"type": "int", "value": null}})"}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

TEST_F(PreferenceStoreTest, CorruptFilesAreKeptAsideUnderFreeNames) {
  fs::create_directories(file.parent_path());
  WriteFile(file.string() + ".corrupt", "first");
  WriteFile(file.string() + ".corrupt.1", "second");
  WriteFile(file, "third");

  // The plain name and .1 are taken, so the search moves on to .2 and overwrites neither.
  PreferenceStore store(file, log);

  EXPECT_EQ(ReadFile(file.string() + ".corrupt"), "first");
  EXPECT_EQ(ReadFile(file.string() + ".corrupt.1"), "second");
  EXPECT_EQ(ReadFile(file.string() + ".corrupt.2"), "third");
  EXPECT_EQ(CountErrors(log), 1u);
}

TEST_F(PreferenceStoreTest, DirectoryInPlaceOfTheFileIsMovedAside) {
  fs::create_directories(file / "inside");
  PreferenceStore store(file, log);
  EXPECT_EQ(CountErrors(log), 1u);
  EXPECT_TRUE(fs::is_directory(file.string() + ".corrupt/inside"));
  store.SetInt("a", 1);
  EXPECT_EQ(PreferenceStore(file, log).GetInt("a"), 1);
}

TEST_F(PreferenceStoreTest, FailedWriteLogsAndKeepsValuesInMemory) {
  // A regular file where the directory should be: fails for every user, root included.
  WriteFile(dir / "profile", "not a directory");
  PreferenceStore store(file, log);
  // Loading finds no file below a regular file and treats that as an empty start; only the writes
  // fail.
  ASSERT_EQ(CountErrors(log), 0u);

  store.SetInt("CurrentLevel", 4);
  store.SetString("CurrentMatchID", "m-1");

  EXPECT_EQ(CountErrors(log), 2u) << "one line per failed write";
  EXPECT_NE(log.Lines().front().text.find(file.string()), std::string::npos);
  EXPECT_EQ(store.GetInt("CurrentLevel"), 4);
  EXPECT_EQ(store.GetString("CurrentMatchID"), "m-1");
  // Save tries the write again and reports the failure through its return value.
  EXPECT_FALSE(store.Save());
}

TEST_F(PreferenceStoreTest, FailedRenameLeavesNoTemporaryFile) {
  PreferenceStore store(file, log);
  store.SetInt("a", 1);
  // The target turns into a non-empty directory after loading, so the rename over it fails.
  fs::remove(file);
  fs::create_directories(file / "x");

  store.SetInt("a", 2);

  EXPECT_EQ(CountErrors(log), 1u);
  EXPECT_EQ(store.GetInt("a"), 2);
  // The only entry is the directory standing in for the target, so the temporary file was removed
  // after the failed rename.
  EXPECT_EQ(EntryNames(file.parent_path()), std::vector<std::string>{"prefs.json"});
}

TEST_F(PreferenceStoreTest, RefusesValuesTheFileCannotHold) {
  PreferenceStore store(file, log);
  store.SetFloat("f", 1.5f);
  store.SetString("s", "ok");
  const std::string before = ReadFile(file);

  // JSON numbers cannot express NaN or infinity.
  store.SetFloat("f", std::numeric_limits<float>::quiet_NaN());
  store.SetFloat("f", std::numeric_limits<float>::infinity());
  store.SetFloat("g", -std::numeric_limits<float>::infinity());
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. The ff in the
  // key below does not occur in UTF-8 at all.
  store.SetString("s", "bad \xc3\x28 utf-8");
  store.SetInt("bad \xff key", 1);

  // Five refused calls, one error each.
  EXPECT_EQ(CountErrors(log), 5u);
  EXPECT_EQ(store.GetFloat("f"), 1.5f);
  // The key had no earlier value, so a refused Set leaves it absent and does not create it with a
  // substitute.
  EXPECT_FALSE(store.HasKey("g"));
  EXPECT_EQ(store.GetString("s"), "ok");
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(PreferenceStore(file, log).GetFloat("f"), 1.5f);
}

}  // namespace
