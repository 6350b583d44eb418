/*
 * Converts backend JSON into records and turns lobby seats and match results into JSON text. A
 * FromJson call goes through Read to ReadObject, which lets the Fields overload of the record name
 * its keys to a Reader; nested records and lists come back to ReadObject. Reading is all or
 * nothing: the first fault stops it, is reported with its path, and leaves the output record
 * unchanged. UserData is special in that its level and exp live in the current world's
 * preferences, not in the record.
 */
#include "game/backend/records.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/prefs.h"
#include "engine/world.h"

namespace {

using Json = nlohmann::json;

// Folds only A to Z, independent of the locale, so "userid" equals "UserID" while accented letters
// must match exactly. The length test also keeps b[i] in range.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

class Reader;
// Declared ahead because Reader's templates call it and it creates a Reader in turn.
template <class R>
bool ReadObject(const Json& json, const std::string& path, R& out, std::string& error);

// Reads the fields of one JSON object; the first fault is kept and later reads do nothing.
class Reader {
 public:
  // The object is held by reference and must outlive the reader. It must be a JSON object, since
  // Find asks for its keys; callers check that first.
  Reader(const Json& object, std::string path) : _object(object), _path(std::move(path)) {}

  // An empty error text is the success state, so a fault must always carry a message.
  bool Ok() const { return _error.empty(); }
  const std::string& Error() const { return _error; }

  // The key named exactly `name`, else the first one equal to it ignoring case.
  const Json* Find(std::string_view name) const {
    const auto exact = _object.find(name);
    if (exact != _object.end()) return &*exact;
    // nlohmann::json iterates in sorted key order, capitals first. Looking for "Name" among "name"
    // and "NAME" therefore gives "NAME", whatever the order in the text.
    for (auto it = _object.begin(); it != _object.end(); ++it)
      if (EqualsIgnoringCase(it.key(), name)) return &*it;
    return nullptr;
  }

  // A missing key leaves the field as it was, while an explicit null clears it. As a plain
  // function this overload wins over the template for optional records.
  void Field(std::string_view name, std::optional<std::string>& field) {
    const Json* v = Next(name);
    if (!v) return;
    if (v->is_null()) {
      field.reset();
    } else if (v->is_string()) {
      field = v->get<std::string>();
    } else {
      Fail(name, "expected a text or null");
    }
  }

  void Field(std::string_view name, int& field) {
    const Json* v = Next(name);
    if (!v) return;
    // Tested first because is_number_integer is true for unsigned values too. 3000000000 is
    // unsigned but above 2147483647, so it falls through to Fail; -5 takes the signed branch. A
    // null or a number such as 5.0 also fails.
    if (v->is_number_unsigned()) {
      const auto u = v->get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        field = static_cast<int>(u);
        return;
      }
    } else if (v->is_number_integer()) {
      const auto i = v->get<int64_t>();
      if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()) {
        field = static_cast<int>(i);
        return;
      }
    }
    Fail(name, "expected a 32-bit integer");
  }

  template <class R>
  void Field(std::string_view name, std::optional<R>& field) {
    const Json* v = Next(name);
    if (!v) return;
    if (v->is_null()) {
      field.reset();
      return;
    }
    R record;
    // Assigned only after a complete read; otherwise the nested fault is already in _error and
    // stops this reader as well.
    if (ReadObject(*v, PathOf(name), record, _error)) field = std::move(record);
  }

  template <class R>
  void Field(std::string_view name, std::optional<std::vector<R>>& field) {
    const Json* v = Next(name);
    if (!v) return;
    if (v->is_null()) {
      field.reset();
      return;
    }
    if (!v->is_array()) {
      Fail(name, "expected a list or null");
      return;
    }
    std::vector<R> list;
    list.reserve(v->size());
    for (size_t i = 0; i < v->size(); ++i) {
      R record;
      // Indexes count from 0, so the third entry of a list at "$.Data" is named "$.Data[2]". One
      // bad entry, a null included, rejects the whole list and leaves the field untouched.
      if (!ReadObject((*v)[i], PathOf(name) + "[" + std::to_string(i) + "]", record, _error)) return;
      list.push_back(std::move(record));
    }
    field = std::move(list);
  }

 private:
  // After a fault each key looks missing, so later Field calls return early and cannot overwrite
  // the first error.
  const Json* Next(std::string_view name) { return Ok() ? Find(name) : nullptr; }
  std::string PathOf(std::string_view name) const { return _path + "." + std::string(name); }
  void Fail(std::string_view name, std::string_view what) { _error = PathOf(name) + ": " + std::string(what); }

  const Json& _object;
  std::string _path;
  std::string _error;
};

// Each Fields overload pairs JSON keys with members. Keys not listed are ignored, and a listed key
// that is absent leaves the member at its default.
void Fields(Reader& r, SocialInfo& d) {
  r.Field("SocialID", d.SocialID);
  r.Field("Network", d.Network);
}
void Fields(Reader& r, Wallet& d) { r.Field("Gem", d.Gem); }
void Fields(Reader& r, UserData& d) {
  r.Field("UserID", d.UserID);
  r.Field("Name", d.Name);
  r.Field("DateJoined", d.DateJoined);
  r.Field("LastLogin", d.LastLogin);
  r.Field("Icon", d.Icon);
  r.Field("SocialIDs", d.SocialIDs);
  r.Field("wallet", d.wallet);
}
void Fields(Reader& r, APIError& d) {
  r.Field("Detail", d.Detail);
  r.Field("Code", d.Code);
}
void Fields(Reader& r, LeagueData& d) {
  r.Field("ID", d.ID);
  r.Field("Type", d.Type);
  r.Field("Number", d.Number);
}
void Fields(Reader& r, PlayerRank& d) {
  r.Field("UserID", d.UserID);
  r.Field("Score", d.Score);
  r.Field("Name", d.Name);
  r.Field("Icon", d.Icon);
  r.Field("Rank", d.Rank);
  r.Field("League", d.League);
}
void Fields(Reader& r, LeaderBoardResponse& d) { r.Field("Data", d.Data); }
void Fields(Reader& r, MatchInfo& d) {
  r.Field("ID", d.ID);
  r.Field("UserID", d.UserID);
  r.Field("Created", d.Created);
  r.Field("Modified", d.Modified);
}
void Fields(Reader& r, MatchFinishResponse& d) { r.Field("Data", d.Data); }

template <class R>
bool ReadObject(const Json& json, const std::string& path, R& out, std::string& error) {
  if (!json.is_object()) {
    error = path + ": expected an object";
    return false;
  }
  Reader reader(json, path);
  // Reading into a fresh record keeps a failure away from out, and keeps old values in out from
  // surviving where a key is absent.
  R record;
  Fields(reader, record);
  if (!reader.Ok()) {
    error = reader.Error();
    return false;
  }
  out = std::move(record);
  return true;
}

template <class R>
bool Read(const Json& json, R& out, std::string& error) {
  return ReadObject(json, "$", out, error);
}

nlohmann::ordered_json TextOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

std::string Indented(const nlohmann::ordered_json& j) {
  // Invalid UTF-8 in a text is replaced rather than failing the whole list.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

engine::PreferenceStore& Prefs() { return engine::World::Current().Prefs(); }

}  // namespace

// Level and exp are stored once per preference store, so every UserData in the same world shares
// them. Before anything is stored they read as 1 and 0.
int UserData::Level() const { return Prefs().GetInt("level", 1); }
void UserData::SetLevel(int value) { Prefs().SetInt("level", value); }
int UserData::Exp() const { return Prefs().GetInt("exp", 0); }
void UserData::SetExp(int value) { Prefs().SetInt("exp", value); }

// Validates everything before changing anything. A valid user with "exp": "12" fails with "$.exp:
// expected a 32-bit integer", and neither out nor the preferences change.
bool FromJson(const Json& json, UserData& out, std::string& error) {
  UserData record;
  if (!Read(json, record, error)) return false;
  // The two stored properties take part in the mapping like fields.
  Reader reader(json, "$");
  std::optional<int> level;
  std::optional<int> exp;
  // Find tells a missing key from a present one; only then does emplace create the int that Field
  // writes to. Without the test an absent level would be stored as 0.
  if (reader.Find("level")) reader.Field("level", level.emplace());
  if (reader.Find("exp")) reader.Field("exp", exp.emplace());
  if (!reader.Ok()) {
    error = reader.Error();
    return false;
  }
  out = std::move(record);
  // These write to the current world's preferences, so mapping a UserData has an effect beyond
  // out.
  if (level) out.SetLevel(*level);
  if (exp) out.SetExp(*exp);
  return true;
}

bool FromJson(const Json& json, APIError& out, std::string& error) { return Read(json, out, error); }
bool FromJson(const Json& json, PlayerRank& out, std::string& error) { return Read(json, out, error); }
bool FromJson(const Json& json, LeaderBoardResponse& out, std::string& error) { return Read(json, out, error); }
bool FromJson(const Json& json, MatchInfo& out, std::string& error) { return Read(json, out, error); }
bool FromJson(const Json& json, MatchFinishResponse& out, std::string& error) { return Read(json, out, error); }

std::string ToJsonText(const std::vector<LobbyInfo>& list) {
  // Created explicitly as an array so that an empty list becomes "[]" and not null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const LobbyInfo& seat : list) array.push_back({{"user_id", TextOrNull(seat.user_id)}});
  return Indented(array);
}

std::string ToJsonText(const std::vector<PlayerResult>& list) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  // A missing user ID is written as null, so the key is present in each entry; the score stays a
  // number.
  for (const PlayerResult& r : list) array.push_back({{"user_id", TextOrNull(r.user_id)}, {"score", r.score}});
  return Indented(array);
}
