/*
 * Checks how JSON answers become typed records and how lists of records become JSON text. A
 * mapping case parses a literal, hands it to FromJson with a record and an error text, then looks
 * at the record on success or at the reported path on refusal. Level and experience are the
 * exception: they sit in the preference store of the running world and not in the record, so the
 * tests that use UserData create a TestWorld first.
 */
#include "game/backend/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/prefs.h"
#include "support/test_world.h"

namespace {

using nlohmann::json;

TEST(RecordMapping, OnlyUserIdAndNameLeaveTheRestAtDefaults) {
  testing_support::TestWorld tw;
  UserData d;
  std::string error;
  ASSERT_TRUE(FromJson(json::parse(R"({"UserID":"u1","Name":"Ann"})"), d, error)) << error;
  EXPECT_EQ(d.UserID, "u1");
  EXPECT_EQ(d.Name, "Ann");
  EXPECT_EQ(d.Icon, 0);
  EXPECT_FALSE(d.wallet.has_value());
  EXPECT_FALSE(d.SocialIDs.has_value());
  EXPECT_FALSE(d.DateJoined.has_value());
}

TEST(RecordMapping, KeysMatchExactlyFirstThenIgnoringCase) {
  testing_support::TestWorld tw;
  struct Case {
    std::string body;
    std::string userID;
  };
  // The parsed object is sorted by key, not kept in text order: "UserID" sorts before "userid" but
  // after "USERID". The last two rows therefore put the exact key first and then second, and
  // neither a first-match nor a last-match lookup would pass both.
  const std::vector<Case> cases = {
      {R"({"userid":"lower"})", "lower"},
      {R"({"USERID":"upper"})", "upper"},
      {R"({"uSeRiD":"mixed"})", "mixed"},
      {R"({"userid":"loose","UserID":"exact"})", "exact"},
      {R"({"UserID":"exact","USERID":"loose"})", "exact"},
  };
  for (const Case& c : cases) {
    UserData d;
    std::string error;
    ASSERT_TRUE(FromJson(json::parse(c.body), d, error)) << c.body << error;
    EXPECT_EQ(d.UserID, c.userID) << c.body;
  }
}

TEST(RecordMapping, NestedRecordsListsAndUnknownKeys) {
  testing_support::TestWorld tw;
  UserData d;
  std::string error;
  // Unknown keys are skipped at both levels, "icon" and "gem" match by ignoring case, and a null
  // LastLogin reads as absent. The empty object in SocialIDs still counts as an entry, so the list
  // has two elements.
  ASSERT_TRUE(FromJson(json::parse(R"({"UserID":"u","icon":7,"Wallet":{"gem":12,"Other":1},
      "SocialIDs":[{"SocialID":"s1","network":"n1"},{}],"Unknown":{"deep":[1,2]},"LastLogin":null})"),
                       d, error))
      << error;
  EXPECT_EQ(d.Icon, 7);
  ASSERT_TRUE(d.wallet.has_value());
  EXPECT_EQ(d.wallet->Gem, 12);
  ASSERT_TRUE(d.SocialIDs.has_value());
  ASSERT_EQ(d.SocialIDs->size(), 2u);
  EXPECT_EQ((*d.SocialIDs)[0].Network, "n1");
  EXPECT_FALSE((*d.SocialIDs)[1].SocialID.has_value());
  EXPECT_FALSE(d.LastLogin.has_value());

  PlayerRank rank;
  ASSERT_TRUE(FromJson(
      json::parse(R"({"UserID":"u","Score":5,"Rank":2,"League":{"ID":"L1","Type":"Bronze","Number":3}})"), rank, error))
      << error;
  ASSERT_TRUE(rank.League.has_value());
  EXPECT_EQ(rank.League->ID, "L1");
  EXPECT_EQ(rank.League->Number, 3);
}

TEST(RecordMapping, BoardsKeepEmptyAndMissingDataApart) {
  // The number is the expected list size, with -1 for a list that is absent. A null Data counts as
  // absent, while [] is a present list of size 0.
  const std::vector<std::pair<std::string, int>> cases = {
      {R"({"Data":[]})", 0}, {R"({})", -1}, {R"({"Data":null})", -1}, {R"({"data":[{"Name":"a"}]})", 1}};
  for (const auto& [body, size] : cases) {
    LeaderBoardResponse board;
    std::string error;
    ASSERT_TRUE(FromJson(json::parse(body), board, error)) << body;
    EXPECT_EQ(board.Data ? static_cast<int>(board.Data->size()) : -1, size) << body;
  }
}

TEST(RecordMapping, AnErrorBodyWithoutItsFieldsReadsCodeZeroAndNullDetail) {
  APIError e;
  std::string error;
  ASSERT_TRUE(FromJson(json::parse(R"({"message":"no"})"), e, error));
  EXPECT_EQ(e.Code, 0);
  EXPECT_FALSE(e.Detail.has_value());
}

TEST(RecordMapping, AKnownKeyOfTheWrongTypeRefusesTheObject) {
  // Each reason starts with the path of the offending value. 4294967296 is 2^32, which would wrap
  // to 0 if it were cut to 32 bits, so it has to be refused. Null is accepted for a text but not
  // for a number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Score":"5"})", "$.Score: expected a 32-bit integer"},
      {R"({"Score":1.5})", "$.Score: expected a 32-bit integer"},
      {R"({"Score":4294967296})", "$.Score: expected a 32-bit integer"},
      {R"({"Score":null})", "$.Score: expected a 32-bit integer"},
      {R"({"Name":3})", "$.Name: expected a text or null"},
      {R"({"League":[]})", "$.League: expected an object"},
      {R"({"League":{"Number":"x"}})", "$.League.Number: expected a 32-bit integer"},
  };
  for (const auto& [body, reason] : cases) {
    PlayerRank rank;
    rank.Name = "kept";
    std::string error;
    EXPECT_FALSE(FromJson(json::parse(body), rank, error)) << body;
    EXPECT_EQ(error, reason);
    EXPECT_EQ(rank.Name, "kept");
  }
  LeaderBoardResponse board;
  std::string error;
  EXPECT_FALSE(FromJson(json::parse(R"({"Data":[{"Rank":1},7]})"), board, error));
  // Indices count from 0: element 0 is a valid record, and the bare 7 after it is element 1.
  EXPECT_EQ(error, "$.Data[1]: expected an object");
  EXPECT_FALSE(FromJson(json::parse(R"({"Data":{}})"), board, error));
  EXPECT_EQ(error, "$.Data: expected a list or null");
}

TEST(UserDataProgress, LevelAndExpLiveInThePreferenceStore) {
  testing_support::TestWorld tw;
  UserData a;
  UserData b;
  EXPECT_EQ(a.Level(), 1);
  EXPECT_EQ(a.Exp(), 0);
  // Written through one record and read through the other: neither holds a copy of its own, so
  // every UserData in the world shows the same progress.
  a.SetExp(40);
  b.SetLevel(3);
  EXPECT_EQ(b.Exp(), 40);
  EXPECT_EQ(a.Level(), 3);
  EXPECT_EQ(tw->Prefs().GetInt("exp"), 40);

  // An answer carrying the keys writes them; one without leaves them alone.
  std::string error;
  UserData fromServer;
  ASSERT_TRUE(FromJson(json::parse(R"({"UserID":"u","Level":5,"exp":70})"), fromServer, error)) << error;
  EXPECT_EQ(tw->Prefs().GetInt("level"), 5);
  EXPECT_EQ(a.Exp(), 70);
  ASSERT_TRUE(FromJson(json::parse(R"({"UserID":"u"})"), fromServer, error));
  EXPECT_EQ(a.Level(), 5);
  // A refused answer writes nothing.
  EXPECT_FALSE(FromJson(json::parse(R"({"level":9,"Icon":"x"})"), fromServer, error));
  EXPECT_FALSE(FromJson(json::parse(R"({"level":"9"})"), fromServer, error));
  // Still 5, although the first refused body held a valid level of 9 beside its faulty Icon. The
  // store may be written only once the whole object has been accepted.
  EXPECT_EQ(a.Level(), 5);
}

TEST(RecordLists, AreWrittenAsIndentedJsonInOrder) {
  // An absent user_id is written as null; the key is not left out.
  EXPECT_EQ(ToJsonText(std::vector<LobbyInfo>{{"host"}, {"BOT"}, {std::nullopt}}),
            "[\n  {\n    \"user_id\": \"host\"\n  },\n  {\n    \"user_id\": \"BOT\"\n  },\n  {\n    \"user_id\": "
            "null\n  }\n]");
  EXPECT_EQ(ToJsonText(std::vector<LobbyInfo>{}), "[]");
  EXPECT_EQ(ToJsonText(std::vector<PlayerResult>{{"a", 14}, {"BOT", 14}}),
            "[\n  {\n    \"user_id\": \"a\",\n    \"score\": 14\n  },\n  {\n    \"user_id\": \"BOT\",\n    \"score\": "
            "14\n  }\n]");
  // Text that is not UTF-8 is replaced, never a failure.
  EXPECT_EQ(json::parse(ToJsonText(std::vector<LobbyInfo>{{std::string("a\xFF")}}))[0]["user_id"], "a\xEF\xBF\xBD");
}

}  // namespace
