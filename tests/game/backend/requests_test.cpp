/*
 * Drives the Requests component against loopback servers and checks the text it sends, the branch
 * each answer takes and what is logged. A typical case starts a ScriptedResponder, points a
 * ClientWorld at it, starts the routine made by Get or Post, and steps frames until no transfer is
 * left. Callbacks append to vectors owned by the test, so these must outlive the requests. Path
 * escaping, form encoding and the settings reader need no server and are called directly.
 */
#include "game/backend/requests.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend_test_support.h"
#include "engine/http_client.h"

namespace {

using backend_testing::ClientWorld;
using backend_testing::ScriptedResponder;
using engine::LogLevel;
using nlohmann::json;

// What reached the two callbacks of the requests started through Run.
struct Calls {
  std::vector<json> completed;
  std::vector<json> failed;
};

// The callback keeps a reference to `out`, so the vector has to live until the request has ended.
Requests::Callback Into(std::vector<json>& out) {
  return [&out](const json& j) { out.push_back(j); };
}

// The ASSERT leaves only this helper: after a time-out the failure is recorded, but the calling
// test runs on to its own checks.
void RunGet(ClientWorld& w, Calls& calls, const std::string& path) {
  w.requests->StartRoutine(w.requests->Get(path, Into(calls.completed), Into(calls.failed)));
  ASSERT_TRUE(w.Settle());
}

TEST(RequestsPath, IdentifiersAreEscapedSoTheyCannotChangeThePath) {
  // Escaping works byte by byte, so the two UTF-8 bytes of one accented letter become two escapes.
  // The dots of ".." are escaped as well, since a bare ".." segment could be resolved as a step up
  // the path. A space becomes %20 here, not the "+" used in forms.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcXYZ019-_~", "abcXYZ019-_~"},
      {"a/b", "a%2Fb"},
      {"a?b=c#d", "a%3Fb%3Dc%23d"},
      {"100%", "100%25"},
      {"..", "%2E%2E"},
      {"x y+z", "x%20y%2Bz"},
      {"'; DROP TABLE x;--", "%27%3B%20DROP%20TABLE%20x%3B--"},
      {"\xC3\xA9\n", "%C3%A9%0A"},
      {"", ""},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(Requests::EscapePathSegment(raw), escaped) << raw;
}

TEST(RequestsForm, FieldsAreUrlEncodedInTheOrderAdded) {
  // An empty value keeps its name and "=", and a literal "+" becomes %2B because a bare "+" stands
  // for a space in a form.
  EXPECT_EQ(Requests::EncodeForm({{"user_id", "a b&c"}, {"name", "Zo\xC3\xAB=1+2"}, {"empty", ""}}),
            "user_id=a+b%26c&name=Zo%C3%AB%3D1%2B2&empty=");
  EXPECT_EQ(Requests::EncodeForm({}), "");
}

TEST(BackendSettingsFile, TheShippedFileReads) {
  BackendSettings s;
  std::string error;
  ASSERT_TRUE(ReadBackendSettings(std::filesystem::path(OREBOUND_CONTENT_DIR) / "backend.json", s, error)) << error;
  EXPECT_EQ(s.baseURL, "http://127.0.0.1:8080");
  EXPECT_DOUBLE_EQ(s.connectTimeoutSeconds, 10.0);

  testing_support::TestWorld tw;
  Requests& r = tw->CreateObject("R").AddComponent<Requests>();
  // Configure puts both settings into public fields of the component; a test may also set such a
  // field directly, as the connect time-out case does.
  r.Configure({"https://backend.example:9000", 2.5});
  EXPECT_EQ(r.baseURL, "https://backend.example:9000");
  EXPECT_DOUBLE_EQ(r.connectTimeoutSeconds, 2.5);
}

TEST(BackendSettingsFile, FaultyFilesAreRefusedWithTheReason) {
  testing_support::TempDir dir("backend-settings");
  const auto file = dir.path() / "backend.json";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "expected a JSON object"},
      {"[]", "expected a JSON object"},
      {R"({"connectTimeoutSeconds": 1})", "baseURL: expected a text"},
      {R"({"baseURL": "ftp://x", "connectTimeoutSeconds": 1})", "baseURL: expected an http:// or https:// address"},
      {R"({"baseURL": "http://x/", "connectTimeoutSeconds": 1})", "baseURL: must not end with \"/\""},
      {R"({"baseURL": "http://x"})", "connectTimeoutSeconds: expected a number"},
      {R"({"baseURL": "http://x", "connectTimeoutSeconds": -1})", "connectTimeoutSeconds: expected 0 to 600"},
      {R"({"baseURL": "http://x", "connectTimeoutSeconds": 1, "extra": 2})", "unknown field \"extra\""},
  };
  for (const auto& [text, reason] : cases) {
    testing_support::WriteFile(file, text);
    BackendSettings s;
    // A marker value: a refused file must leave the caller's settings as they were.
    s.baseURL = "unchanged";
    std::string error;
    EXPECT_FALSE(ReadBackendSettings(file, s, error)) << text;
    EXPECT_EQ(error, file.string() + ": " + reason) << text;
    EXPECT_EQ(s.baseURL, "unchanged");
  }
  BackendSettings s;
  std::string error;
  EXPECT_FALSE(ReadBackendSettings(dir.path() / "missing.json", s, error));
  EXPECT_EQ(error, (dir.path() / "missing.json").string() + ": no such file");
}

// The four result branches, the body that must be a JSON object, and their log lines.
TEST(RequestsAnswers, EachResultTakesItsBranch) {
  struct Case {
    int status;
    std::string reason;
    std::string body;
    int completed;
    int failed;
    bool httpErrorLine;
    bool notObjectLine;
  };
  // The status picks the callback and the body decides whether it runs. With an error status the
  // HTTP error is logged first and the body is then read, so a 409 with an empty body logs both
  // lines and calls nothing. Any 2xx row with an object body completes, 201 as well as 200.
  const std::vector<Case> cases = {
      {200, "OK", R"({"a":1})", 1, 0, false, false},
      {201, "Created", R"({"a":1})", 1, 0, false, false},
      {200, "OK", "", 0, 0, false, true},
      {200, "OK", "[1,2]", 0, 0, false, true},
      {200, "OK", "<html>hello</html>", 0, 0, false, true},
      {200, "OK",
       [] {
         // Builds 100 nested objects around a 1. The text is well-formed JSON, so it is the depth
         // alone that gets it refused, with the same log line as a body that is no object.
         std::string deep;
         for (int i = 0; i < 100; ++i) deep += "{\"a\":";
         return deep + "1" + std::string(100, '}');
       }(),
       0, 0, false, true},
      {409, "Conflict", R"({"Detail":"exists","Code":409})", 0, 1, true, false},
      {409, "Conflict", "", 0, 0, true, true},
      {500, "Internal Server Error", "<html>oops</html>", 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
    // Declared before the world, so it is destroyed after it and the client never outlives its
    // server.
    ScriptedResponder server(ScriptedResponder::Always(ScriptedResponder::Response(c.status, c.reason, c.body)));
    ClientWorld w(server.BaseURL());
    Calls calls;
    RunGet(w, calls, "league/top");
    EXPECT_EQ(static_cast<int>(calls.completed.size()), c.completed);
    EXPECT_EQ(static_cast<int>(calls.failed.size()), c.failed);
    if (c.completed == 1) {
      EXPECT_EQ(calls.completed[0], json({{"a", 1}}));
    }
    if (c.failed == 1) {
      EXPECT_EQ(calls.failed[0]["Code"], 409);
    }
    // For the 409 rows this gives ": HTTP Error: HTTP/1.1 409 Conflict".
    const std::string httpError = ": HTTP Error: HTTP/1.1 " + std::to_string(c.status) + " " + c.reason;
    EXPECT_EQ(w.log().Contains(LogLevel::Error, httpError), c.httpErrorLine);
    EXPECT_EQ(
        w.log().Contains(LogLevel::Error, "GET " + server.BaseURL() + "/league/top: the answer is not a JSON object"),
        c.notObjectLine);
    // The ": Error: " prefix belongs to transfers that failed; an answer with an error status or a
    // bad body must not be logged as one.
    EXPECT_EQ(w.ErrorLines(": Error: "), 0u);
  }
}

TEST(RequestsUrl, BaseUrlSlashAndPathAreJoinedAsTheyAre) {
  ScriptedResponder server(ScriptedResponder::Always(ScriptedResponder::Response(200, "OK", "{}")));
  // Nothing is normalised: a base that ends in "/" yields a double slash in the request line.
  for (const auto& [base, line] : std::vector<std::pair<std::string, std::string>>{
           {server.BaseURL(), "GET /league/top HTTP/1.1"},
           {server.BaseURL() + "/", "GET //league/top HTTP/1.1"},
       }) {
    ClientWorld w(base);
    Calls calls;
    RunGet(w, calls, "league/top");
    EXPECT_EQ(calls.completed.size(), 1u);
    // Both rounds share one responder, so the request of this round is the last one seen.
    EXPECT_EQ(server.Seen().back().requestLine, line);
  }
}

TEST(RequestsPost, SendsTheFieldsAsAnUrlEncodedForm) {
  ScriptedResponder server(ScriptedResponder::Always(ScriptedResponder::Response(200, "OK", R"({"ok":true})")));
  ClientWorld w(server.BaseURL());
  Calls calls;
  w.requests->StartRoutine(w.requests->Post("account/register", {{"user_id", "dev 1"}, {"name", "A&B"}},
                                            Into(calls.completed), Into(calls.failed)));
  ASSERT_TRUE(w.Settle());
  ASSERT_EQ(calls.completed.size(), 1u);
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestLine, "POST /account/register HTTP/1.1");
  EXPECT_NE(seen[0].headers.find("content-type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_EQ(seen[0].body, "user_id=dev+1&name=A%26B");
}

TEST(RequestsFailures, AnUnreachableServerLogsOneErrorLineAndCallsNothing) {
  ClientWorld w(backend_testing::UnreachableBaseURL());
  Calls calls;
  RunGet(w, calls, "league/top");
  EXPECT_TRUE(calls.completed.empty());
  EXPECT_TRUE(calls.failed.empty());
  // Without an HTTP answer there is nothing to hand over, so the log line is the only sign of the
  // failure; code waiting for either callback would wait forever.
  EXPECT_EQ(w.ErrorLines(": Error: "), 1u);
  EXPECT_EQ(w.ErrorLines(": HTTP Error: "), 0u);
}

TEST(RequestsFailures, AConnectTimeOutIsAConnectionError) {
  // A listener that never accepts, with its queue filled, leaves new connections hanging.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // The address was bound with port 0, which lets the system choose. Reading it back gives the
  // port used by the fillers and the base URL below.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connect that finds the queue full would otherwise hang the test
    // itself.
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  // Gives the fillers time to take the queue before the client under test tries to connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  ClientWorld w("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  // Shortens the wait; it has to be set before the request is made.
  w.requests->connectTimeoutSeconds = 0.3;
  Calls calls;
  RunGet(w, calls, "league/top");
  EXPECT_TRUE(calls.completed.empty());
  EXPECT_TRUE(calls.failed.empty());
  EXPECT_EQ(w.ErrorLines(": Error: "), 1u);
  for (int f : fillers) ::close(f);
  ::close(listener);
}

TEST(RequestsFailures, AnOversizedBodyIsRefusedAsADataError) {
  // The wrapping adds 8 bytes, 6 before the text and 2 after it, so the body is 8 bytes over the
  // limit. It is valid JSON, so only its size can cause the refusal.
  const std::string big = "{\"a\":\"" + std::string(engine::kMaxResponseBytes, 'x') + "\"}";
  ScriptedResponder server(ScriptedResponder::Always(ScriptedResponder::Response(200, "OK", big)));
  ClientWorld w(server.BaseURL());
  Calls calls;
  RunGet(w, calls, "league/top");
  // The status was 200, yet a body over the limit makes the whole transfer fail. The number in the
  // log line is the limit, not the size of the body.
  EXPECT_TRUE(calls.completed.empty());
  EXPECT_TRUE(w.log().Contains(LogLevel::Error,
                               ": Error: response body larger than " + std::to_string(engine::kMaxResponseBytes) + " bytes"));
}

TEST(RequestsLifetime, NothingIsSentUntilTheRoutineStarts) {
  ScriptedResponder server(ScriptedResponder::Always(ScriptedResponder::Response(200, "OK", "{}")));
  ClientWorld w(server.BaseURL());
  Calls calls;
  // Get only builds the routine. Five frames pass without a transfer, and the request goes out
  // once StartRoutine has taken the routine over.
  engine::Routine routine = w.requests->Get("league/top", Into(calls.completed), Into(calls.failed));
  w.tw.StepFrames(5);
  EXPECT_EQ(engine::HttpClient::Of(w.tw.world()).Active(), 0u);
  w.requests->StartRoutine(std::move(routine));
  ASSERT_TRUE(w.StepUntil([&] { return !calls.completed.empty(); }));
  EXPECT_EQ(server.Seen().size(), 1u);
}

TEST(RequestsLifetime, ARequestOfADestroyedComponentIsAbandoned) {
  // Declared before the responder, whose answer threads refer to it.
  backend_testing::Latch destroyed;
  ScriptedResponder server([&](const backend_testing::SeenRequest&) {
    destroyed.Wait();  // the answer comes too late
    return ScriptedResponder::Response(200, "OK", "{}");
  });
  ClientWorld w(server.BaseURL());
  engine::SceneObject& caller = w.tw->CreateObject("Caller");
  Calls calls;
  // The routine is made by one component and started on another. Its life follows the component
  // that started it, so destroying Caller abandons the request although `w.requests` lives on.
  // LobbyManager serves here only as a component to start it on.
  caller.AddComponent<LobbyManager>().StartRoutine(
      w.requests->Get("league/top", Into(calls.completed), Into(calls.failed)));
  w.tw.Step();
  w.tw->Destroy(&caller);
  // Opened only after Destroy, so the answer cannot arrive while the caller still exists.
  destroyed.Open();
  ASSERT_TRUE(w.Settle());
  EXPECT_TRUE(calls.completed.empty());
  EXPECT_EQ(engine::HttpClient::Of(w.tw.world()).Active(), 0u);
}

TEST(RequestsOrder, CallbacksRunInTheOrderTheAnswersArrive) {
  backend_testing::Latch fastHandled;
  ScriptedResponder server([&](const backend_testing::SeenRequest& r) {
    // The slow answer is held until the fast callback has run, which fixes the order without
    // relying on timing. It also needs both requests in flight at once: if they ran one after the
    // other, the slow one would sit out the latch's guard time and come first.
    if (r.requestLine.find("/slow") != std::string::npos) fastHandled.Wait();
    // In "GET /slow HTTP/1.1" the path's name starts at index 5, after "GET /", and is 4
    // characters long, so the body becomes {"path":"slow"}.
    return ScriptedResponder::Response(200, "OK", R"({"path":")" + r.requestLine.substr(5, 4) + "\"}");
  });
  ClientWorld w(server.BaseURL());
  std::vector<std::string> order;
  const auto record = [&](const json& j) {
    order.push_back(j["path"].get<std::string>());
    if (order.back() == "fast") fastHandled.Open();
  };
  w.requests->StartRoutine(w.requests->Get("slow", record, record));
  w.requests->StartRoutine(w.requests->Get("fast", record, record));
  ASSERT_TRUE(w.Settle());
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

}  // namespace
