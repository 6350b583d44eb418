#include "http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace server_testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct HttpClient::Impl {
  uint16_t port;
  net::io_context ioc;
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  std::string authorization;

  bool Connect() {
    stream.emplace(ioc);
    beast::error_code ec;
    stream->socket().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) stream.reset();
    // Bytes left over from an earlier connection would otherwise be parsed as the start of the
    // next response.
    buffer.clear();
    return !ec;
  }

  HttpResult Read() {
    HttpResult r;
    http::response_parser<http::string_body> parser;
    // A body above 64 MiB ends as a read error, and so as status 0.
    parser.body_limit(64 * 1024 * 1024);
    beast::error_code ec;
    http::read(*stream, buffer, parser, ec);
    if (ec) {
      stream.reset();
      return r;
    }
    auto& res = parser.get();
    r.status = static_cast<int>(res.result_int());
    r.body = res.body();
    // If a header is repeated, its last value wins.
    for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
    if (!res.keep_alive()) stream.reset();
    return r;
  }
};

HttpClient::HttpClient(uint16_t port) : _impl(new Impl{port, {}, {}, {}, {}}) {}

// The value goes out with every later Send until it is replaced; an empty one leaves the header
// out.
void HttpClient::SetAuthorization(std::string value) { _impl->authorization = std::move(value); }
HttpClient::~HttpClient() { delete _impl; }

HttpResult HttpClient::Send(std::string_view method, std::string_view target, std::string_view body,
                            std::string_view contentType) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only a reused stream earns a second attempt, because the server may have closed it since the
    // last request. A failure on a new connection is final.
    const bool fresh = !_impl->stream;
    if (fresh && !_impl->Connect()) return {};
    http::request<http::string_body> req;
    req.method_string(std::string(method));
    req.target(std::string(target));
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    if (!contentType.empty()) req.set(http::field::content_type, std::string(contentType));
    if (!_impl->authorization.empty()) req.set(http::field::authorization, _impl->authorization);
    req.body() = std::string(body);
    req.keep_alive(true);
    req.prepare_payload();
    beast::error_code ec;
    http::write(*_impl->stream, req, ec);
    if (!ec) {
      HttpResult r = _impl->Read();
      if (r.status != 0 || fresh) return r;
    }
    _impl->stream.reset();  // a kept connection the server closed: try once on a new one
    if (fresh) return {};
  }
  return {};
}

// Sends the bytes exactly as given, with no headers added, on a connection of its own. Any kept
// connection is replaced, and the next Send connects again.
HttpResult HttpClient::Raw(std::string_view bytes) {
  if (!_impl->Connect()) return {};
  beast::error_code ec;
  net::write(_impl->stream->socket(), net::buffer(bytes.data(), bytes.size()), ec);
  HttpResult r = _impl->Read();
  _impl->stream.reset();
  return r;
}

std::string Encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // A plain char may be negative, which would make the table index below negative too.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high four bits come first: a space, 0x20, becomes %20 and not a plus sign.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Joins encoded pairs in the given order, so {"user_id", "a b"} and {"name", "A"} give
// user_id=a%20b&name=A.
std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    out += Encode(k) + "=" + Encode(v);
  }
  return out;
}

}  // namespace server_testing
