/*
 * Runs HTTP requests through libcurl's multi interface without blocking the frame. Start records a
 * transfer in a shared core, and Poll, hooked into the world's frame, drives the transfers and
 * files their results. Callers hold an HttpTransfer that refers to the core weakly by id, so it
 * may outlive the client. Finished transfers are numbered, and Ready offers them in that order
 * until Take or destruction releases them.
 */
#include "engine/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/world.h"

namespace engine {

namespace detail {

// State of one transfer. libcurl keeps raw pointers to it and to its error buffer, so it must not
// move while the handle lives; the map therefore holds it by unique_ptr.
struct HttpTransferState {
  CURL* easy = nullptr;
  // libcurl does not copy this list, so it must last until the handle is cleaned up.
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string statusLine;
  // Tells a body over the limit apart from other write errors.
  bool overflow = false;
  bool finished = false;
  uint64_t finishOrder = 0;
  HttpResponse response;
  // Set when the request could not be set up; reported at the next poll.
  std::string setupError;
};

struct HttpCore {
  // Null when libcurl could not create it; each request then finishes with an error.
  CURLM* multi = nullptr;
  uint64_t nextId = 1;
  uint64_t nextFinish = 1;
  std::unordered_map<uint64_t, std::unique_ptr<HttpTransferState>> transfers;
  // Finish order of the transfers whose results have not been taken yet.
  std::set<uint64_t> unclaimed;

  HttpTransferState* Find(uint64_t id) const {
    const auto it = transfers.find(id);
    return it == transfers.end() ? nullptr : it->second.get();
  }

  // The handle must leave the multi before its cleanup, and the headers go last because the handle
  // uses them. Pointers are reset, so a second call does nothing.
  void Free(HttpTransferState& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
  }

  void Release(uint64_t id) {
    const auto it = transfers.find(id);
    if (it == transfers.end()) return;
    // A finished transfer dropped without Take must give up its number, or it would stay the
    // lowest and keep all later ones from being Ready.
    if (it->second->finished) unclaimed.erase(it->second->finishOrder);
    Free(*it->second);
    transfers.erase(it);
  }

  void Finish(HttpTransferState& t) {
    t.finished = true;
    t.finishOrder = nextFinish++;
    unclaimed.insert(t.finishOrder);
  }

  // Easy handles are freed before the multi they belong to.
  ~HttpCore() {
    for (auto& [id, t] : transfers) Free(*t);
    if (multi) curl_multi_cleanup(multi);
  }
};

}  // namespace detail

namespace {

using detail::HttpCore;
using detail::HttpTransferState;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<HttpTransferState*>(user);
  const size_t bytes = size * count;
  // Checked before appending, so the stored body never exceeds the limit; a body of exactly the
  // limit is accepted.
  if (t.response.body.size() + bytes > kMaxResponseBytes) {
    t.overflow = true;
    return 0;  // makes the library stop with a write error
  }
  t.response.body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<HttpTransferState*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Each new status line replaces the last, so after an interim response the final one remains.
    // The text is cut to 200 characters.
    t.statusLine.assign(line.substr(0, 200));
  }
  return bytes;
}

std::string Describe(CURLcode code, const HttpTransferState& t) {
  // Comes first because libcurl's own text would only report a failed write.
  if (t.overflow) return "response body larger than " + std::to_string(kMaxResponseBytes) + " bytes";
  if (t.errorBuffer[0] != '\0') return t.errorBuffer;
  return curl_easy_strerror(code);
}

HttpOutcome Classify(CURLcode code) {
  switch (code) {
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_OUT_OF_MEMORY:
      return HttpOutcome::DataProcessingError;
    default:
      return HttpOutcome::ConnectionError;
  }
}

void Complete(HttpTransferState& t, CURLcode code) {
  if (code != CURLE_OK) {
    t.response.outcome = Classify(code);
    t.response.error = Describe(code, t);
    return;
  }
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
  // Redirects are not followed by default, so a 302 ends as Success with status 302. A 404 is a
  // ProtocolError that still keeps its body.
  if (t.response.status >= 400) {
    t.response.outcome = HttpOutcome::ProtocolError;
    t.response.error = t.statusLine.empty() ? "HTTP " + std::to_string(t.response.status) : t.statusLine;
  } else {
    t.response.outcome = HttpOutcome::Success;
  }
}

// Sets up the easy handle; returns an error text when that fails.
std::string Setup(HttpTransferState& t, const HttpRequest& r) {
  t.easy = curl_easy_init();
  if (!t.easy) return "cannot create a transfer";
  CURL* e = t.easy;
  bool ok = true;
  // Remembers any failure while the remaining options are still applied, so one check at the end
  // is enough.
  const auto set = [&](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_PRIVATE, &t));
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer));
  set(curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()));
  // The path goes out exactly as built: no dot segments squashed.
  set(curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_USERAGENT, "orebound"));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
  if (r.connectTimeoutSeconds > 0.0) {
    // 0.0004 seconds would truncate to 0, which libcurl reads as its default timeout, so the
    // minimum is 1 ms.
    const long ms = std::max(1L, static_cast<long>(r.connectTimeoutSeconds * 1000.0));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms));
  }
  // The size is set before the copy so that libcurl copies that many bytes and does not stop at a
  // zero byte.
  if (r.method == "POST") {
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size())));
    set(curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str()));
    // No "Expect: 100-continue" round trip for large forms.
    t.headers = curl_slist_append(t.headers, "Expect:");
    if (!r.contentType.empty()) t.headers = curl_slist_append(t.headers, ("Content-Type: " + r.contentType).c_str());
  } else if (r.method != "GET") {
    // An early return leaves the handle for Start to clean up.
    return "unsupported method " + r.method;
  }
  if (!r.bearerToken.empty()) {
    // A token that could end the header line would let it add headers of its own.
    if (r.bearerToken.find_first_of("\r\n") != std::string::npos) return "the bearer token holds a line break";
    t.headers = curl_slist_append(t.headers, ("Authorization: Bearer " + r.bearerToken).c_str());
  }
  if (t.headers) set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers));
  if (!ok) return t.errorBuffer[0] != '\0' ? std::string(t.errorBuffer) : "cannot set up the request";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

HttpTransfer::~HttpTransfer() {
  // Dropping an unfinished transfer cancels it; if the client is already gone there is nothing
  // left to release.
  if (auto core = _core.lock()) core->Release(_id);
}

bool HttpTransfer::Finished() const {
  auto core = _core.lock();
  const HttpTransferState* t = core ? core->Find(_id) : nullptr;
  return t && t->finished;
}

bool HttpTransfer::Ready() const {
  auto core = _core.lock();
  const HttpTransferState* t = core ? core->Find(_id) : nullptr;
  // Only the oldest unclaimed result is ready. If A starts before B but B finishes first, B is
  // ready first and A waits until B is released.
  return t && t->finished && !core->unclaimed.empty() && *core->unclaimed.begin() == t->finishOrder;
}

// Needs Finished, not Ready, so keeping to finish order is up to the caller. A second call returns
// a default response.
HttpResponse HttpTransfer::Take() {
  auto core = _core.lock();
  HttpTransferState* t = core ? core->Find(_id) : nullptr;
  if (!t || !t->finished) return {};
  // Moved out first, since Release destroys the state.
  HttpResponse r = std::move(t->response);
  core->Release(_id);
  return r;
}

HttpClient& HttpClient::Of(World& world) {
  struct Slot {
    std::unique_ptr<HttpClient> client;
  };
  // Kept in the world's statics, which gives one client per world, created on first use.
  auto& slot = world.Statics<Slot>();
  if (!slot.client) slot.client = std::make_unique<HttpClient>(world);
  return *slot.client;
}

HttpClient::HttpClient(World& world) : _world(world), _core(std::make_shared<HttpCore>()) {
  GlobalInit();
  _core->multi = curl_multi_init();
  // The hook captures this, so the destructor has to remove it.
  _hook = _world.AddFrameHook(FramePhase::RunnerUpdate, [this] { Poll(); });
}

HttpClient::~HttpClient() { _world.RemoveFrameHook(_hook); }

// Includes finished transfers whose results have not been taken.
std::size_t HttpClient::Active() const { return _core->transfers.size(); }

std::size_t HttpClient::Unfinished() const {
  std::size_t n = 0;
  for (const auto& [id, t] : _core->transfers) n += t->finished ? 0 : 1;
  return n;
}

// Always returns a transfer. A setup failure is stored and surfaces through Poll, so callers
// handle errors in one place.
std::unique_ptr<HttpTransfer> HttpClient::Start(const HttpRequest& request) {
  const uint64_t id = _core->nextId++;
  auto state = std::make_unique<HttpTransferState>();
  if (!_core->multi) {
    state->setupError = "HTTP client unavailable";
  } else {
    state->setupError = Setup(*state, request);
    if (state->setupError.empty() && curl_multi_add_handle(_core->multi, state->easy) != CURLM_OK)
      state->setupError = "cannot start the transfer";
  }
  // This handle never joined the multi, so it is cleaned up directly; the null pointer makes Free
  // skip the removal later.
  if (!state->setupError.empty() && state->easy) {
    curl_easy_cleanup(state->easy);
    state->easy = nullptr;
  }
  _core->transfers.emplace(id, std::move(state));
  return std::make_unique<HttpTransfer>(_core, id);
}

void HttpClient::Poll() {
  HttpCore& core = *_core;
  // Requests that failed to set up finish here, on the frame after they were started.
  for (auto& [id, t] : core.transfers) {
    if (!t->finished && !t->setupError.empty()) {
      t->response.outcome = HttpOutcome::ConnectionError;
      t->response.error = t->setupError;
      core.Finish(*t);
    }
  }
  // Setup errors are reported above even when there is no multi.
  if (!core.multi) return;
  int running = 0;
  curl_multi_perform(core.multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(core.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* user = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user);
    auto* done = reinterpret_cast<HttpTransferState*>(user);
    if (!done || done->finished) continue;
    // Complete reads the status from the handle, and the message is invalid once the handle leaves
    // the multi, so both are used before Free.
    Complete(*done, msg->data.result);
    // The connection stays in the client's pool for the next request.
    core.Free(*done);
    core.Finish(*done);
  }
}

// Blocks until there is activity or the time runs out, with negative times taken as 0. It moves no
// data itself; Poll must still run.
void HttpClient::Wait(int milliseconds) {
  if (_core->multi) curl_multi_poll(_core->multi, nullptr, 0, std::max(0, milliseconds), nullptr);
}

}  // namespace engine
