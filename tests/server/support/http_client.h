#pragma once
// A small blocking HTTP/1.1 client for the backend tests, one keep-alive connection.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server_testing {

struct HttpResult {
  int status = 0;  // 0: no answer (connection refused or closed)
  std::string body;
  std::map<std::string, std::string> headers;
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult Get(std::string_view target) { return Send("GET", target, "", ""); }
  HttpResult Post(std::string_view target, std::string_view form) {
    return Send("POST", target, form, "application/x-www-form-urlencoded");
  }
  HttpResult Send(std::string_view method, std::string_view target, std::string_view body,
                  std::string_view contentType);
  // Writes `bytes` on a fresh connection and reads one answer.
  HttpResult Raw(std::string_view bytes);
  // The Authorization header of every request from now on; empty sends none.
  void SetAuthorization(std::string value);

 private:
  struct Impl;
  Impl* _impl;
};

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~.
std::string Encode(std::string_view s);
// An x-www-form-urlencoded body of the pairs in order.
std::string Form(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace server_testing
