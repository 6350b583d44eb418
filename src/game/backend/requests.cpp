/*
 * Turns a relative path into one HTTP exchange with the backend and reads the settings that say
 * where it is. Get and Post fill in a request and hand it to one shared routine, which waits for
 * the transfer, parses the answer and picks the callback by outcome. An answer that is not a JSON
 * object, or an exchange that ends in a connection or data error, is logged and reaches neither
 * callback. The URL and timeout are copied when Get or Post is called, so Configure only affects
 * later calls.
 */
#include "game/backend/requests.h"

#include <cmath>
#include <memory>

#include "engine/prefs.h"
#include "engine/world.h"
#include "engine/http_client.h"

namespace {

using Json = nlohmann::json;

// Deeper answers are refused rather than parsed.
constexpr int kMaxJsonDepth = 64;

bool IsUnreserved(unsigned char c, bool keepDot) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '~' || (keepDot && c == '.');
}

// `form` selects both differences between the two encodings: a space becomes '+' and '.' is kept.
// "a b.c" gives "a+b.c" in a form and "a%20b%2Ec" in a path.
void AppendEscaped(std::string& out, std::string_view text, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative, and the shift below would index
    // outside kHex. Unsigned, 0xC3 splits into 12 and 3 and gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c, form)) {
      out.push_back(ch);
    } else if (form && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// The body as a JSON object, or nothing when it is not one.
std::optional<Json> ParseObject(const std::string& body) {
  // Returning false from the parser callback only drops the value at hand and parsing goes on, so
  // this flag is what refuses the whole document.
  bool tooDeep = false;
  const Json::parser_callback_t limit = [&](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  // A syntax error gives a discarded value here instead of throwing.
  Json j = Json::parse(body, limit, /*allow_exceptions=*/false);
  if (tooDeep || j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The request and callbacks are taken by value because the coroutine frame must own them while it
// is suspended; references would dangle once Get or Post has returned. `world` is a plain pointer
// and has to outlive the routine.
engine::Routine Exchange(engine::World* world, engine::HttpRequest request, Requests::Callback onComplete,
                         Requests::Callback onError) {
  std::unique_ptr<engine::HttpTransfer> transfer = engine::HttpClient::Of(*world).Start(request);
  engine::HttpTransfer* t = transfer.get();
  co_await engine::WaitUntil{[t] { return t->Ready(); }};
  const engine::HttpResponse response = transfer->Take();
  // Locals live until the routine ends, so without this the transfer would stay alive while the
  // callbacks run.
  transfer.reset();

  engine::Log& log = world->Log();
  const auto deliver = [&](const Requests::Callback& callback) {
    std::optional<Json> body = ParseObject(response.body);
    if (!body) {
      log.Error("{} {}: the answer is not a JSON object", request.method, request.url);
      return;
    }
    // Either callback may be left empty; calling an empty std::function would throw.
    if (callback) callback(*body);
  };
  switch (response.outcome) {
    case engine::HttpOutcome::Success:
      deliver(onComplete);
      break;
    case engine::HttpOutcome::ProtocolError:
      log.Error(": HTTP Error: " + response.error);
      deliver(onError);
      break;
    case engine::HttpOutcome::ConnectionError:
    case engine::HttpOutcome::DataProcessingError:
      log.Error(": Error: " + response.error);
      break;
    case engine::HttpOutcome::InProgress:
      break;
  }
}

}  // namespace

void Requests::Configure(const BackendSettings& settings) {
  baseURL = settings.baseURL;
  connectTimeoutSeconds = settings.connectTimeoutSeconds;
}

engine::Routine Requests::Get(const std::string& path, Callback OnComplete, Callback OnError) {
  engine::HttpRequest request;
  request.method = "GET";
  request.url = baseURL + "/" + path;
  request.connectTimeoutSeconds = connectTimeoutSeconds;
  return Exchange(&GetWorld(), std::move(request), std::move(OnComplete), std::move(OnError));
}

engine::Routine Requests::Post(const std::string& path, const Fields& data, Callback OnComplete, Callback OnError,
                               const std::string& bearerToken) {
  engine::HttpRequest request;
  request.method = "POST";
  request.bearerToken = bearerToken;
  request.url = baseURL + "/" + path;
  request.body = EncodeForm(data);
  request.contentType = "application/x-www-form-urlencoded; charset=utf-8";
  request.connectTimeoutSeconds = connectTimeoutSeconds;
  return Exchange(&GetWorld(), std::move(request), std::move(OnComplete), std::move(OnError));
}

std::string Requests::EscapePathSegment(std::string_view identifier) {
  std::string out;
  out.reserve(identifier.size());
  AppendEscaped(out, identifier, false);
  return out;
}

std::string Requests::EncodeForm(const Fields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // Each field adds at least its '=', so `out` is empty only before the first one. {"a", "1 2"}
    // and {"b", "x&y"} give "a=1+2&b=x%26y".
    if (!out.empty()) out.push_back('&');
    AppendEscaped(out, key, true);
    out.push_back('=');
    AppendEscaped(out, value, true);
  }
  return out;
}

// Values are collected in a local and moved to `out` only after every check, so a refused file
// leaves `out` as it was.
bool ReadBackendSettings(const std::filesystem::path& file, BackendSettings& out, std::string& error) {
  const auto fail = [&](std::string_view what) {
    error = file.string() + ": " + std::string(what);
    return false;
  };
  std::string text;
  std::string readError;
  switch (engine::files::ReadWhole(file, text, readError)) {
    case engine::files::ReadStatus::Ok:
      break;
    case engine::files::ReadStatus::Missing:
      return fail("no such file");
    case engine::files::ReadStatus::Failed:
      return fail(readError);
  }
  const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return fail("expected a JSON object");
  // Runs before the checks for required keys, so a misspelt key is reported by its own name rather
  // than as a missing one.
  for (const auto& [key, value] : j.items()) {
    if (key != "baseURL" && key != "connectTimeoutSeconds") return fail("unknown field \"" + key + "\"");
  }
  BackendSettings read;
  if (!j.contains("baseURL") || !j["baseURL"].is_string()) return fail("baseURL: expected a text");
  read.baseURL = j["baseURL"].get<std::string>();
  if (!read.baseURL.starts_with("http://") && !read.baseURL.starts_with("https://"))
    return fail("baseURL: expected an http:// or https:// address");
  // Get and Post add the "/" themselves, and a second one would end up in every URL.
  if (read.baseURL.ends_with("/")) return fail("baseURL: must not end with \"/\"");
  if (!j.contains("connectTimeoutSeconds") || !j["connectTimeoutSeconds"].is_number())
    return fail("connectTimeoutSeconds: expected a number");
  read.connectTimeoutSeconds = j["connectTimeoutSeconds"].get<double>();
  // Both bounds are allowed: 0 and 600 pass, 600.5 does not. NaN compares false with either bound,
  // so only the isfinite test can stop it.
  if (!std::isfinite(read.connectTimeoutSeconds) || read.connectTimeoutSeconds < 0.0 ||
      read.connectTimeoutSeconds > 600.0)
    return fail("connectTimeoutSeconds: expected 0 to 600");
  out = std::move(read);
  return true;
}
