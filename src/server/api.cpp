/*
 * Turns one HTTP request into a status and a JSON body, with the store behind it and some answers
 * kept in memory. Answer serves what is fixed or already cached; after its nullopt the request
 * belongs to Handle, which runs Route and turns an exception into a 500. Route picks the endpoint
 * method, which checks the input, calls the store and maps its error to a status. A write reaches
 * the store first, then raises the counter of the cache it affects, and for accounts then erases
 * the cached body. Cache fills compare that counter to notice a write that overlapped their read.
 */
#include "server/api.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "server/text.h"

namespace server {

namespace {

using Json = nlohmann::ordered_json;

ApiResponse Error(int status, std::string_view detail) { return ApiResponse{status, ErrorBody(status, detail), {}}; }

// A 401 that names the scheme to use.
ApiResponse Unauthenticated(std::string_view detail) {
  ApiResponse res = Error(401, detail);
  res.challenge = true;
  return res;
}

constexpr std::string_view kNoSecret = "this request needs the account's secret as Authorization: Bearer";
// Long enough for any secret the backend hands out, short enough to bound the hashing.
constexpr std::size_t kMaxTokenLength = 256;

// The token of "Bearer TOKEN" (the scheme in any case); nullopt for another or a malformed header.
std::optional<std::string_view> BearerToken(std::string_view header) {
  // Lower case, because the loop below folds only the header's side. The trailing space is part of
  // the match, so "Bearerabc" is refused.
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return std::nullopt;
  }
  // The token is a view into the header and is valid only as long as the request's text. Extra
  // spaces around it are dropped: "BEARER  abc " gives "abc".
  std::string_view token = header.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  // Measured after trimming, so padding does not count towards the limit.
  if (token.empty() || token.size() > kMaxTokenLength) return std::nullopt;
  return token;
}

// The response keeps `allow` as a view, so it must outlive the response; the callers pass string
// literals.
ApiResponse MethodNotAllowed(std::string_view allow) {
  return ApiResponse{405, ErrorBody(405, "method not allowed"), allow};
}

ApiResponse Ok(const Json& j) { return ApiResponse{200, j.dump(), {}}; }

// Limits a 64-bit score to what a 32-bit client field can hold, instead of letting the cast wrap:
// 3000000000 becomes 2147483647.
int Clamp32(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

Json LeagueJson(const League& l) { return Json{{"ID", l.id}, {"Type", l.type}, {"Number", l.number}}; }

// The ordered JSON type keeps the keys in the order written here.
Json StandingJson(const Standing& s) {
  return Json{{"UserID", s.userID}, {"Score", Clamp32(s.score)}, {"Name", s.name},
              {"Icon", s.icon},     {"Rank", s.rank},            {"League", LeagueJson(s.league)}};
}

Json BoardJson(const std::vector<Standing>& list) {
  Json data = Json::array();
  for (const auto& s : list) data.push_back(StandingJson(s));
  return Json{{"Data", std::move(data)}};
}

Json AccountJson(const Account& a) {
  return Json{{"UserID", a.userID},       {"Name", a.name},
              {"DateJoined", a.dateJoined}, {"LastLogin", a.lastLogin},
              {"Icon", a.icon},             {"SocialIDs", Json::array()},
              {"wallet", Json{{"Gem", a.gem}}}};
}

// Log text from outside input: printable ASCII only, bounded.
std::string Printable(std::string_view s) {
  // At most 200 input bytes are read, and each grows to at most four characters, so the result
  // stays within 803 characters with the dots. A line feed comes out as \x0A and so cannot split a
  // log entry in two.
  std::string out;
  for (const char ch : s.substr(0, 200)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(ch);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  if (s.size() > 200) out += "...";
  return out;
}

// Compares only the media type: parameters after ';' are cut off, case is folded and blanks are
// dropped, so "Application/X-WWW-Form-Urlencoded; charset=utf-8" passes. Without a ';' find
// returns npos and substr takes the whole text.
bool IsFormType(std::string_view contentType) {
  const std::string_view media = contentType.substr(0, contentType.find(';'));
  std::string lower;
  for (const char c : media) {
    if (c != ' ' && c != '\t') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return lower == "application/x-www-form-urlencoded";
}

// Parses the form of a POST and checks that it holds exactly `names`.
struct Form {
  std::map<std::string, std::string, std::less<>> fields;
  std::string error;
};

// On failure `error` is set and `fields` stays empty, so callers must test `error` first. After
// success every name asked for is present, and their fields[...] lookups never insert an empty
// entry.
Form ReadForm(const ApiRequest& req, std::initializer_list<std::string_view> names) {
  Form f;
  if (!IsFormType(req.contentType)) {
    f.error = "body must be application/x-www-form-urlencoded";
    return f;
  }
  FormResult parsed = ParseForm(req.body);
  if (!parsed.error.empty()) {
    f.error = parsed.error;
    return f;
  }
  for (const auto& [key, _] : parsed.fields) {
    if (std::find(names.begin(), names.end(), key) == names.end()) {
      // The key is the client's own text, so it is escaped before it goes into the answer and the
      // log.
      f.error = "unexpected form field '" + Printable(key) + "'";
      return f;
    }
  }
  for (const auto name : names) {
    if (!parsed.fields.contains(name)) {
      f.error = "missing form field '" + std::string(name) + "'";
      return f;
    }
  }
  f.fields = std::move(parsed.fields);
  return f;
}

// A JSON array of flat objects. Refuses repeated keys, nesting, and anything but an array on top.
std::optional<Json> ParseRecordList(std::string_view text, std::string& error) {
  // One set of seen keys per object still open, the innermost last. The parser by itself would
  // accept {"a":1,"a":2} and keep one value; here the second insert of "a" fails and sets
  // `duplicate`.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  bool tooDeep = false;
  const Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // The outer array starts at depth 0, its objects at 1, and their keys and values report 2. In
    // [{"user_id":["x"]}] the "x" reports 3 and is refused. The types of the members are left for
    // the callers to check.
    if (depth > 2) tooDeep = true;
    switch (event) {
      case Json::parse_event_t::object_start: keys.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    // True keeps the value; false would drop it from the result. Faults are therefore only flagged
    // here and answered after the parse.
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up as a discarded value. It is tested first, so
  // broken text is reported as such even if a flag was set before the parser stopped.
  if (j.is_discarded()) {
    error = "not valid JSON";
    return std::nullopt;
  }
  if (duplicate) {
    error = "JSON object with a repeated key";
    return std::nullopt;
  }
  if (tooDeep || !j.is_array()) {
    error = "expected a JSON array of objects";
    return std::nullopt;
  }
  for (const auto& e : j) {
    if (!e.is_object()) {
      error = "expected a JSON array of objects";
      return std::nullopt;
    }
  }
  return j;
}

// The bot identifier is accepted in its own right, next to valid player identifiers. The string
// test must come first, since get_ref throws on another type.
bool IsSeatIdentifier(const Json& v) {
  return v.is_string() && (v.get_ref<const std::string&>() == kBotUserID ||
                           IsValidIdentifier(v.get_ref<const std::string&>()));
}

// Empty segments are kept: "account/p1" gives two segments, "healthz/" gives "healthz" and "",
// which Route answers with 404. The views point into `path`.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// dump throws on text that is not valid UTF-8, so `detail` must not carry raw client bytes.
std::string ErrorBody(int status, std::string_view detail) {
  return Json{{"Detail", std::string(detail)}, {"Code", status}}.dump();
}

// The store is held by reference and must outlive this object.
Api::Api(Store& store, std::shared_ptr<spdlog::logger> log) : _store(store), _log(std::move(log)) {}

std::optional<ApiResponse> Api::Answer(const ApiRequest& req) {
  if (req.method != "GET") return std::nullopt;
  const std::string_view target = req.target;
  try {
    if (target == "/healthz") return ApiResponse{200, R"({"Status":"ok"})", {}};
    if (target == "/league/top") {
      std::shared_ptr<const std::string> body;
      {
        std::lock_guard lock(_topMutex);
        // The body counts as fresh only if no standings write was counted since its build began.
        // The lock is held just for this test, and TopChart releases it while it reads the store,
        // so this does not wait for a rebuild.
        if (_topBody && _topBuiltAt == _standingWrites.load(std::memory_order_acquire)) body = _topBody;
      }
      // Copied outside the lock, so readers of a large chart do not queue behind each other.
      if (body) return ApiResponse{200, *body, {}};
      return std::nullopt;
    }
    constexpr std::string_view kAccount = "/account/";
    if (target.starts_with(kAccount)) {
      // Escaped or odd identifiers take the full route, which checks and answers them.
      const std::string_view id = target.substr(kAccount.size());
      // "register" is an endpoint rather than an account; the full route answers a GET on it with
      // 405.
      if (id == "register" || !IsValidIdentifier(id)) return std::nullopt;
      AccountShard& shard = ShardOf(id);
      std::shared_ptr<const std::string> body;
      {
        std::lock_guard lock(shard.mutex);
        const auto it = shard.bodies.find(std::string(id));
        if (it != shard.bodies.end()) body = it->second;
      }
      if (body) return ApiResponse{200, *body, {}};
    }
  } catch (const std::exception&) {
  }
  // A cache miss, another path and a caught exception all end here, so a fault costs only the
  // shortcut.
  return std::nullopt;
}

std::string Api::ProofOf(const ApiRequest& req) {
  const std::optional<std::string_view> token = BearerToken(req.authorization);
  return token ? HashSecret(*token) : std::string();
}

ApiResponse Api::Unauthorized(const ApiRequest& req, const std::string& detail) {
  // A malformed or overlong token counts as none, so the client is told how to send the secret
  // instead of getting the store's reason.
  return Unauthenticated(BearerToken(req.authorization) ? std::string_view(detail) : kNoSecret);
}

ApiResponse Api::Handle(const ApiRequest& req) {
  ApiResponse res;
  try {
    res = Route(req);
  } catch (const std::exception& e) {
    _log->error("{} {}: internal fault: {}", Printable(req.method), Printable(req.target), e.what());
    return Error(500, "internal error");
  }
  // The level is tested first so that the body is not parsed again when the line would be dropped.
  // A 500 from the catch above has already been logged and does not come here.
  if (res.status >= 400 && _log->should_log(spdlog::level::info)) {
    std::string detail;
    try {
      detail = Json::parse(res.body).value("Detail", "");
    } catch (const std::exception&) {
    }
    _log->info("refused {} {}: {} {}", Printable(req.method), Printable(req.target), res.status, detail);
  }
  return res;
}

// Matches the segments by number and then by fixed words, and each branch checks the method before
// the identifier, so a wrong method gets 405 even with a bad identifier. Fixed words are compared
// undecoded.
ApiResponse Api::Route(const ApiRequest& req) {
  const std::string_view target = req.target;
  if (target.empty() || target.front() != '/') return Error(400, "request target must be a path");
  if (target.find_first_of("?#") != std::string_view::npos) return Error(400, "query strings are not accepted");
  const std::vector<std::string_view> seg = SplitPath(target.substr(1));
  const bool get = req.method == "GET";
  const bool post = req.method == "POST";

  // Decodes and checks the identifier segment.
  std::string id;
  // Runs on a segment already split off, so an escaped slash inside an identifier cannot add a
  // segment. `id` is set only on success and must not be used after false.
  const auto ident = [&](std::string_view raw) -> bool {
    auto decoded = PercentDecode(raw, false);
    if (!decoded || !IsValidIdentifier(*decoded)) return false;
    id = std::move(*decoded);
    return true;
  };
  const ApiResponse badId = Error(400, "invalid identifier in path");

  if (seg.size() == 1 && seg[0] == "healthz") {
    if (!get) return MethodNotAllowed("GET");
    return ApiResponse{200, R"({"Status":"ok"})", {}};
  }
  if (seg.size() == 2 && seg[0] == "account") {
    // Tested before the identifier, so this word is never looked up as an account. "top" under
    // /league is treated the same way.
    if (seg[1] == "register") {
      if (!post) return MethodNotAllowed("POST");
      return RegisterAccount(req);
    }
    if (!get) return MethodNotAllowed("GET");
    return ident(seg[1]) ? GetAccount(id) : badId;
  }
  if (seg.size() == 2 && seg[0] == "league") {
    if (!get) return MethodNotAllowed("GET");
    if (seg[1] == "top") return TopChart();
    return ident(seg[1]) ? GetStanding(id) : badId;
  }
  if (seg.size() == 3 && seg[0] == "league") {
    if (seg[1] == "register") {
      if (!post) return MethodNotAllowed("POST");
      return ident(seg[2]) ? RegisterLeague(id, req) : badId;
    }
    if (seg[1] == "rank" || seg[1] == "board") {
      if (!get) return MethodNotAllowed("GET");
      if (!ident(seg[2])) return badId;
      return seg[1] == "rank" ? GetStanding(id) : LeagueBoard(id);
    }
  }
  if (seg.size() == 3 && seg[0] == "match") {
    if (seg[1] == "register" || seg[1] == "finish") {
      if (!post) return MethodNotAllowed("POST");
      if (!ident(seg[2])) return badId;
      return seg[1] == "register" ? RegisterMatch(id, req) : FinishMatch(id, req);
    }
    if (seg[1] == "history") {
      if (!get) return MethodNotAllowed("GET");
      return ident(seg[2]) ? History(id) : badId;
    }
  }
  return Error(404, "no such endpoint");
}

// Lookup, fill and erase must all pick the shard here; otherwise ForgetAccount could miss the
// entry that GetAccount serves. Requests for accounts in different shards do not share a lock.
Api::AccountShard& Api::ShardOf(std::string_view id) {
  return _accounts[std::hash<std::string_view>{}(id) % kShards];
}

// Call it after the store write and after raising _accountWrites. An old body put in before the
// raise is erased here, and one that arrives later fails the counter test in GetAccount.
void Api::ForgetAccount(std::string_view id) {
  AccountShard& shard = ShardOf(id);
  std::lock_guard lock(shard.mutex);
  shard.bodies.erase(std::string(id));
}

ApiResponse Api::GetAccount(std::string_view id) {
  AccountShard& shard = ShardOf(id);
  {
    std::lock_guard lock(shard.mutex);
    const auto it = shard.bodies.find(std::string(id));
    if (it != shard.bodies.end()) return ApiResponse{200, *it->second, {}};
  }
  // Must be read before the store. If it is 5 here and a registration raises it to 6 during the
  // read, the test below fails and the body is answered but not cached.
  const uint64_t writes = _accountWrites.load(std::memory_order_acquire);
  const std::optional<Account> account = _store.GetAccount(id);
  // A missing account is not cached, so each such request asks the store.
  if (!account) return Error(404, "no such account");
  auto body = std::make_shared<const std::string>(AccountJson(*account).dump());
  {
    std::lock_guard lock(shard.mutex);
    // Tested under the shard's lock, which ForgetAccount also takes, so no erase can fall between
    // the test and the insert.
    if (_accountWrites.load(std::memory_order_acquire) == writes) {
      // A full shard is emptied whole rather than tracking use. This bounds the cache at 64 x 4096
      // = 262144 bodies.
      if (shard.bodies.size() >= kShardCapacity) shard.bodies.clear();
      shard.bodies.emplace(std::string(id), body);
    }
  }
  return ApiResponse{200, *body, {}};
}

ApiResponse Api::RegisterAccount(const ApiRequest& req) {
  Form form = ReadForm(req, {"user_id", "name"});
  if (!form.error.empty()) return Error(400, form.error);
  const std::string& userID = form.fields["user_id"];
  const std::string& name = form.fields["name"];
  if (!IsValidIdentifier(userID)) return Error(400, "invalid user_id");
  if (userID == kBotUserID) return Error(400, "user_id BOT is reserved for bots");
  if (!IsValidName(name)) return Error(400, "invalid name");
  // The device keeps the secret; the store keeps only its hash.
  const std::string secret = NewSecret();
  Outcome<Account> out = _store.CreateAccount(userID, name, NowIso8601(), HashSecret(secret));
  // Raised even when the store refused the account; the only cost is that a read in progress is
  // not cached.
  _accountWrites.fetch_add(1, std::memory_order_acq_rel);
  ForgetAccount(userID);
  if (out.error == StoreError::kConflict) return Error(409, "account exists");
  if (!out.ok()) return Error(400, out.detail);
  Json answer = AccountJson(*out.value);
  // Added to this one answer only: AccountJson leaves it out, so the cached bodies never hold it.
  answer["Secret"] = secret;
  return Ok(answer);
}

ApiResponse Api::RegisterLeague(std::string_view id, const ApiRequest& req) {
  Form form = ReadForm(req, {"score"});
  if (!form.error.empty()) return Error(400, form.error);
  // Compared as text, so "00" and "+0" are refused too.
  if (form.fields["score"] != "0") return Error(400, "score must be 0: scores come from match results");
  Outcome<Standing> out = _store.JoinLeague(id, NowIso8601(), ProofOf(req));
  if (out.error == StoreError::kNotFound) return Error(404, "no such account");
  if (out.error == StoreError::kUnauthorized) return Unauthorized(req, out.detail);
  if (out.error == StoreError::kConflict) return Error(409, "already registered in a league");
  if (!out.ok()) return Error(400, out.detail);
  // Raised only after the store accepted the change, which makes the next chart request rebuild.
  // Raised earlier, a rebuild could read the old standings and label them as current.
  _standingWrites.fetch_add(1, std::memory_order_acq_rel);
  return Ok(StandingJson(*out.value));
}

ApiResponse Api::GetStanding(std::string_view id) {
  const std::optional<Standing> s = _store.GetStanding(id);
  if (!s) {
    // The second lookup runs only on a miss, to tell an account without a league from an unknown
    // one.
    return Error(404, _store.GetAccount(id) ? "account is not registered in a league" : "no such account");
  }
  return Ok(StandingJson(*s));
}

ApiResponse Api::LeagueBoard(std::string_view id) {
  const auto board = _store.LeagueBoard(id);
  if (!board) return Error(404, "no such league");
  return Ok(BoardJson(*board));
}

// Serves the kept body while it is fresh and otherwise lets a single request rebuild it. The lock
// guards the body, its count and the building flag, and is not held during the store read.
ApiResponse Api::TopChart() {
  std::unique_lock lock(_topMutex);
  // Fresh: answer it. Being rebuilt: wait for that rebuild rather than start another.
  for (;;) {
    if (_topBody && _topBuiltAt == _standingWrites.load(std::memory_order_acquire)) {
      const std::shared_ptr<const std::string> body = _topBody;
      lock.unlock();
      return ApiResponse{200, *body, {}};
    }
    // Leaves the loop still holding the lock, so only one request can go on to set the flag.
    if (!_topBuilding) break;
    // After waking, the loop tests everything again: the rebuild may have failed, or a newer write
    // may have made it stale, and then one of the waiters becomes the builder.
    _topBuilt.wait(lock);
  }
  _topBuilding = true;
  // Taken before the store is read. If it is 7 here and a write makes it 8 during the build, the
  // body is kept as built at 7 and the next request rebuilds it. Read afterwards, it could label
  // an old chart as current.
  const uint64_t writes = _standingWrites.load(std::memory_order_acquire);
  lock.unlock();
  std::shared_ptr<const std::string> body;
  try {
    body = std::make_shared<const std::string>(BoardJson(_store.TopChart(kTopChartSize)).dump());
  } catch (...) {
    // Without clearing the flag and waking the others, a failed read would leave them waiting
    // forever. The exception then goes on to Handle, which answers 500.
    lock.lock();
    _topBuilding = false;
    lock.unlock();
    _topBuilt.notify_all();
    throw;
  }
  lock.lock();
  // Body and count change under one lock, so no reader can pair a new body with an old count.
  _topBody = body;
  _topBuiltAt = writes;
  _topBuilding = false;
  lock.unlock();
  _topBuilt.notify_all();
  return ApiResponse{200, *body, {}};
}

ApiResponse Api::RegisterMatch(std::string_view hostID, const ApiRequest& req) {
  Form form = ReadForm(req, {"lobby"});
  if (!form.error.empty()) return Error(400, form.error);
  std::string error;
  const std::optional<Json> lobby = ParseRecordList(form.fields["lobby"], error);
  if (!lobby) return Error(400, "lobby: " + error);
  if (lobby->empty()) return Error(400, "lobby: no seats");
  if (lobby->size() > kMaxSeats) return Error(400, "lobby: too many seats");
  std::vector<std::string> seats;
  std::set<std::string, std::less<>> humans;
  for (const auto& seat : *lobby) {
    // Size one plus this key means exactly this key. The const lookup below does not check for a
    // missing key, so this test must come first.
    if (seat.size() != 1 || !seat.contains("user_id")) return Error(400, "lobby: each seat is {\"user_id\": text}");
    const Json& user = seat["user_id"];
    if (!IsSeatIdentifier(user)) return Error(400, "lobby: invalid user_id");
    const std::string& u = user.get_ref<const std::string&>();
    // Bots may fill several seats but a player only one: two bot seats and p1 pass, p1 twice does
    // not.
    if (u != kBotUserID && !humans.insert(u).second) return Error(400, "lobby: player seated twice");
    seats.push_back(u);
  }
  Outcome<Match> out = _store.CreateMatch(hostID, seats, NowIso8601(), ProofOf(req));
  if (out.error == StoreError::kNotFound) return Error(404, "no such account: " + out.detail);
  if (out.error == StoreError::kUnauthorized) return Unauthorized(req, out.detail);
  if (!out.ok()) return Error(400, out.detail);
  const Match& m = *out.value;
  Json seatsJson = Json::array();
  // Built from the match the store returned, not from the request.
  for (const auto& s : m.seats) seatsJson.push_back(Json{{"user_id", s}});
  return Ok(Json{{"ID", m.id},
                 {"UserID", m.hostID},
                 {"Created", m.created},
                 {"Modified", m.modified},
                 {"Lobby", std::move(seatsJson)}});
}

ApiResponse Api::FinishMatch(std::string_view matchID, const ApiRequest& req) {
  Form form = ReadForm(req, {"result"});
  if (!form.error.empty()) return Error(400, form.error);
  std::string error;
  const std::optional<Json> list = ParseRecordList(form.fields["result"], error);
  if (!list) return Error(400, "result: " + error);
  if (list->size() > kMaxSeats) return Error(400, "result: too many entries");
  std::vector<PlayerResult> results;
  for (const auto& r : *list) {
    if (r.size() != 2 || !r.contains("user_id") || !r.contains("score"))
      return Error(400, "result: each entry is {\"user_id\": text, \"score\": integer}");
    if (!IsSeatIdentifier(r["user_id"])) return Error(400, "result: invalid user_id");
    const Json& score = r["score"];
    // The JSON type decides, so 5.0 is refused although its value is whole.
    if (!score.is_number_integer()) return Error(400, "result: score must be an integer");
    // The parser stores non-negative integers as unsigned. Those are compared unsigned, because
    // 18446744073709551615 read as int64_t would turn negative and slip under the upper limit.
    // Negative numbers take the signed branch and fail there; 0 and 1000000 are both accepted.
    if (score.is_number_unsigned() ? score.get<uint64_t>() > static_cast<uint64_t>(kMaxMatchScore)
                                   : (score.get<int64_t>() < 0 || score.get<int64_t>() > kMaxMatchScore))
      return Error(400, "result: score out of range");
    results.push_back({r["user_id"].get<std::string>(), score.get<int64_t>()});
  }
  // Only the host that registered the match may finish it.
  Outcome<std::vector<Standing>> out = _store.FinishMatch(matchID, results, NowIso8601(), ProofOf(req));
  if (out.error == StoreError::kNotFound) return Error(404, "no such match");
  if (out.error == StoreError::kUnauthorized) return Unauthorized(req, out.detail);
  if (out.error == StoreError::kConflict) return Error(409, "match already finished");
  if (!out.ok()) return Error(400, out.detail);
  // Both counters go up because a result affects the chart and the account bodies. The accounts
  // are erased only afterwards, so a read that began before the write cannot put an old body back.
  _standingWrites.fetch_add(1, std::memory_order_acq_rel);
  _accountWrites.fetch_add(1, std::memory_order_acq_rel);
  for (const auto& s : *out.value) ForgetAccount(s.userID);
  return Ok(BoardJson(*out.value));
}

// Each row joins a past result with the account's present name and icon and its present league,
// null when it has none. Rank is the place stored with that match, not the league rank. No entries
// give an empty "Data" array.
ApiResponse Api::History(std::string_view userID) {
  const std::optional<Account> account = _store.GetAccount(userID);
  if (!account) return Error(404, "no such account");
  const auto entries = _store.History(userID, kHistorySize);
  if (!entries) return Error(404, "no such account");
  const std::optional<Standing> standing = _store.GetStanding(userID);
  Json data = Json::array();
  for (const auto& e : *entries) {
    data.push_back(Json{{"UserID", account->userID},
                        {"Score", Clamp32(e.score)},
                        {"Name", account->name},
                        {"Icon", account->icon},
                        {"Rank", e.place},
                        {"League", standing ? LeagueJson(standing->league) : Json(nullptr)},
                        {"MatchID", e.matchID},
                        {"Finished", e.finished}});
  }
  return Ok(Json{{"Data", std::move(data)}});
}

}  // namespace server
