#pragma once
// The backend's records. Absent texts, lists and nested records are empty optionals (null in JSON).
//
// Reading follows one rule for every record: each field takes the key of exactly its name, or else
// the first key equal to its name ignoring letter case; other keys are ignored and fields without a
// key keep their defaults. A key whose value has the wrong type refuses the whole object.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct SocialInfo {
  std::optional<std::string> SocialID;
  std::optional<std::string> Network;
};

struct Wallet {
  int Gem = 0;
};

struct UserData {
  std::optional<std::string> UserID;
  std::optional<std::string> Name;
  std::optional<std::string> DateJoined;
  std::optional<std::string> LastLogin;
  int Icon = 0;
  std::optional<std::vector<SocialInfo>> SocialIDs;
  std::optional<Wallet> wallet;

  // The device's level and experience: kept in the current world's preference store under "level"
  // (default 1) and "exp" (default 0), so every UserData shows the same values.
  int Level() const;
  void SetLevel(int value);
  int Exp() const;
  void SetExp(int value);
};

struct APIError {
  std::optional<std::string> Detail;
  int Code = 0;
};

struct UserModel {
  std::optional<UserData> data;
};

struct LeagueData {
  std::optional<std::string> ID;
  std::optional<std::string> Type;
  int Number = 0;
};

struct PlayerRank {
  std::optional<std::string> UserID;
  int Score = 0;
  std::optional<std::string> Name;
  int Icon = 0;
  int Rank = 0;
  std::optional<LeagueData> League;
};

struct LeaderBoardResponse {
  std::optional<std::vector<PlayerRank>> Data;
};

struct LobbyInfo {
  std::optional<std::string> user_id;
};

struct PlayerResult {
  std::optional<std::string> user_id;
  int score = 0;
};

struct MatchInfo {
  std::optional<std::string> ID;
  std::optional<std::string> UserID;
  std::optional<std::string> Created;
  std::optional<std::string> Modified;
};

struct MatchFinishResponse {
  std::optional<std::vector<PlayerRank>> Data;
};

// Reads `json` into `out` by the rule above. False, with the JSON path and the fault in `error`,
// when the value is not an object or a known key holds the wrong type; `out` is then unchanged.
// Reading a UserData writes a "level" or "exp" key into the preference store (after the whole
// object has been read).
bool FromJson(const nlohmann::json& json, UserData& out, std::string& error);
bool FromJson(const nlohmann::json& json, APIError& out, std::string& error);
bool FromJson(const nlohmann::json& json, PlayerRank& out, std::string& error);
bool FromJson(const nlohmann::json& json, LeaderBoardResponse& out, std::string& error);
bool FromJson(const nlohmann::json& json, MatchInfo& out, std::string& error);
bool FromJson(const nlohmann::json& json, MatchFinishResponse& out, std::string& error);

// A list written as JSON text, indented with two spaces per level, every field under its name.
std::string ToJsonText(const std::vector<LobbyInfo>& list);
std::string ToJsonText(const std::vector<PlayerResult>& list);
