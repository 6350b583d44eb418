#include "server/http_server.h"

#include <spdlog/spdlog.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "server/api.h"

namespace server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

class Session;

int WorkerCount(const HttpOptions& o) { return 8 * (o.threads < 1 ? 1 : o.threads); }

struct HttpServer::Impl {
  Impl(Api& a, HttpOptions o, std::shared_ptr<spdlog::logger> l)
      : api(a), options(std::move(o)), log(std::move(l)), workers(static_cast<std::size_t>(WorkerCount(options))) {
    const int n = options.threads < 1 ? 1 : options.threads;
    for (int i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
    for (auto& c : contexts) guards.emplace_back(net::make_work_guard(*c));
    acceptor.emplace(*contexts.front());
  }

  ~Impl() {
    // Handlers still queued hold sessions, whose end touches the session list below.
    acceptor.reset();
    guards.clear();
    contexts.clear();
  }

  void Accept();
  void Register(const std::shared_ptr<Session>& s);
  void Unregister(Session* s);

  Api& api;
  HttpOptions options;
  std::shared_ptr<spdlog::logger> log;
  net::thread_pool workers;
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  std::optional<tcp::acceptor> acceptor;
  std::size_t nextContext = 0;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};

  std::mutex sessionsMutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  std::thread watchdog;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl& server) : _stream(std::move(socket)), _server(server) {}
  ~Session() { _server.Unregister(this); }

  void Start() { ReadHeader(); }
  net::any_io_executor executor() { return _stream.get_executor(); }

  // Runs on the session's own thread: an idle connection is closed, a busy one closes after answering.
  void StopWhenIdle() {
    if (!_busy) _stream.cancel();
  }

 private:
  void ReadHeader() {
    if (_server.stopping) return Close();
    _parser.emplace();
    _parser->body_limit(kMaxBodyBytes);
    _parser->header_limit(8 * 1024);
    _stream.expires_after(std::chrono::seconds(_server.options.idleSeconds));
    http::async_read_header(_stream, _buffer, *_parser,
                            beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    if (ec) return OnReadError(ec);
    _busy = true;
    if (!_parser->is_done() && beast::iequals(_parser->get()[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(_stream, *cont, [self = shared_from_this(), cont](beast::error_code wec, std::size_t) {
        if (wec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (_parser->is_done()) return Handle();
    http::async_read(_stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->OnReadError(ec);
      self->Handle();
    });
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(http::status::payload_too_large, "request body too large");
    if (ec == http::error::header_limit)
      return Refuse(http::status::request_header_fields_too_large, "request header too large");
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      _server.log->info("malformed HTTP request: {}", ec.message());
      return Refuse(http::status::bad_request, "malformed HTTP request");
    }
    Close();
  }

  // Answers a request that could not be read and closes: the rest of the stream cannot be trusted.
  void Refuse(http::status status, std::string_view detail) {
    _busy = true;
    _res = {};
    _res.version(11);
    _res.result(status);
    _res.set(http::field::content_type, "application/json");
    _res.body() = ErrorBody(static_cast<int>(status), detail);
    _res.keep_alive(false);
    _res.prepare_payload();
    _stream.expires_after(std::chrono::seconds(_server.options.idleSeconds));
    http::async_write(_stream, _res, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->_busy = false;
      if (ec) return self->Close();
      self->Drain();
    });
  }

  // Closing with unread request bytes would reset the connection and could destroy the answer on its
  // way: stop sending, read and drop what the client still sends for a moment, then close.
  void Drain() {
    beast::error_code ec;
    _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    _stream.expires_after(std::chrono::seconds(2));
    _drain.resize(16 * 1024);
    _stream.async_read_some(net::buffer(_drain), [self = shared_from_this()](beast::error_code rec, std::size_t n) {
      self->_drained += n;
      if (rec || self->_drained > 1024 * 1024) return self->Close();
      self->Drain();
    });
  }

  void Handle() {
    const auto& req = _parser->get();
    ApiRequest in;
    const beast::string_view method = req.method_string();
    const beast::string_view target = req.target();
    const beast::string_view type = req[http::field::content_type];
    in.method = {method.data(), method.size()};
    in.target = {target.data(), target.size()};
    in.contentType = {type.data(), type.size()};
    in.body = req.body();
    const beast::string_view authorization = req[http::field::authorization];
    in.authorization = {authorization.data(), authorization.size()};
    if (std::optional<ApiResponse> quick = _server.api.Answer(in)) return Respond(std::move(*quick));
    // Anything else may wait for the database; it runs on the worker pool so the event loop keeps
    // serving. `in` points into the parsed request, which stays put until the answer is written.
    // The tracked executor keeps the session's loop running until the answer is back.
    auto loop = net::prefer(executor(), net::execution::outstanding_work.tracked);
    net::post(_server.workers, [self = shared_from_this(), in, loop] {
      ApiResponse out = self->_server.api.Handle(in);
      net::post(loop, [self, out = std::move(out)]() mutable { self->Respond(std::move(out)); });
    });
  }

  void Respond(ApiResponse out) {
    const auto& req = _parser->get();
    _res = {};
    _res.version(req.version());
    _res.result(static_cast<unsigned>(out.status));
    _res.set(http::field::content_type, "application/json");
    if (!out.allow.empty()) _res.set(http::field::allow, beast::string_view(out.allow.data(), out.allow.size()));
    if (out.challenge) _res.set(http::field::www_authenticate, "Bearer");
    _res.body() = std::move(out.body);
    const bool close = !req.keep_alive() || _server.stopping;
    _res.keep_alive(!close);
    _res.prepare_payload();
    Write(close);
  }

  void Write(bool close) {
    _stream.expires_after(std::chrono::seconds(_server.options.idleSeconds));
    http::async_write(_stream, _res, [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
      self->_busy = false;
      if (ec || close) return self->Close();
      self->ReadHeader();
    });
  }

  void Close() {
    beast::error_code ec;
    _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    _stream.close();
  }

  beast::tcp_stream _stream;
  beast::flat_buffer _buffer;
  std::optional<http::request_parser<http::string_body>> _parser;
  http::response<http::string_body> _res;
  HttpServer::Impl& _server;
  bool _busy = false;
  std::vector<char> _drain;
  std::size_t _drained = 0;
};

void HttpServer::Impl::Accept() {
  net::io_context& target = *contexts[nextContext++ % contexts.size()];
  acceptor->async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (stopping || ec == net::error::operation_aborted) return;
      log->warn("accept failed: {}", ec.message());
    } else {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(std::move(socket), *this);
      Register(session);
      // Start on the session's own thread.
      net::post(session->executor(), [session] { session->Start(); });
    }
    if (!stopping) Accept();
  });
}

void HttpServer::Impl::Register(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(sessionsMutex);
  sessions.emplace(s.get(), s);
}

void HttpServer::Impl::Unregister(Session* s) {
  std::lock_guard lock(sessionsMutex);
  sessions.erase(s);
}

HttpServer::HttpServer(Api& api, HttpOptions options, std::shared_ptr<spdlog::logger> log)
    : _impl(std::make_unique<Impl>(api, std::move(options), std::move(log))) {}

HttpServer::~HttpServer() {
  Stop();
  Wait();
}

uint16_t HttpServer::Start() {
  Impl& s = *_impl;
  const tcp::endpoint endpoint(net::ip::make_address(s.options.bind), s.options.port);
  s.acceptor->open(endpoint.protocol());
  s.acceptor->set_option(net::socket_base::reuse_address(true));
  s.acceptor->bind(endpoint);
  s.acceptor->listen(net::socket_base::max_listen_connections);
  const uint16_t port = s.acceptor->local_endpoint().port();
  s.Accept();
  for (auto& c : s.contexts) {
    s.threads.emplace_back([ctx = c.get(), log = s.log] {
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          log->error("event loop fault: {}", e.what());
        }
      }
    });
  }
  return port;
}

void HttpServer::Stop() {
  Impl& s = *_impl;
  if (s.stopping.exchange(true)) return;
  net::post(*s.contexts.front(), [&s] {
    beast::error_code ec;
    s.acceptor->close(ec);
  });
  // The last reference to a session may be dropped here, and its destructor takes sessionsMutex: hold
  // the sessions outside the lock.
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(s.sessionsMutex);
    for (auto& [_, weak] : s.sessions) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) net::post(session->executor(), [session] { session->StopWhenIdle(); });
  open.clear();
  for (auto& g : s.guards) g.reset();
  s.watchdog = std::thread([&s] {
    std::unique_lock lock(s.doneMutex);
    if (!s.doneCv.wait_for(lock, std::chrono::seconds(s.options.stopGraceSeconds), [&s] { return s.done; })) {
      s.log->warn("requests still open after {} s; closing them", s.options.stopGraceSeconds);
      for (auto& c : s.contexts) c->stop();
    }
  });
}

void HttpServer::Wait() {
  Impl& s = *_impl;
  for (auto& t : s.threads) {
    if (t.joinable()) t.join();
  }
  s.workers.join();
  {
    std::lock_guard lock(s.doneMutex);
    s.done = true;
  }
  s.doneCv.notify_all();
  if (s.watchdog.joinable()) s.watchdog.join();
}

}  // namespace server
