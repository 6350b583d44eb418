#pragma once
// The one component through which the game talks to its backend: a relative path (and, for a POST,
// text fields) becomes one HTTP exchange whose JSON object answer goes to one of two callbacks.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/async.h"
#include "engine/component.h"

// Where the backend is and how long a connection attempt may take; read from content/backend.json.
struct BackendSettings {
  // Scheme, host and port, without a trailing "/".
  std::string baseURL = "http://127.0.0.1:8080";
  // A connection attempt that takes longer ends as a connection error; 0 leaves the HTTP client's own.
  double connectTimeoutSeconds = 10.0;
};

// Reads a settings file: {"baseURL": "http://...", "connectTimeoutSeconds": 10}. Both keys are
// required and no other is allowed. False, with "<file>: <what is wrong>" in `error`, when refused.
bool ReadBackendSettings(const std::filesystem::path& file, BackendSettings& out, std::string& error);

class Requests : public engine::Component {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;
  // Form fields in the order they were added.
  using Fields = std::vector<std::pair<std::string, std::string>>;

  std::string baseURL = BackendSettings{}.baseURL;
  double connectTimeoutSeconds = BackendSettings{}.connectTimeoutSeconds;

  void Configure(const BackendSettings& settings);

  // Routines that do nothing until started; the caller starts them on its own component, so a
  // request lives as long as that component. The URL is the base URL, "/" and `path`.
  engine::Routine Get(const std::string& path, Callback OnComplete, Callback OnError);
  // `bearerToken`, when given, goes out as "Authorization: Bearer ..." (the writes an account owns).
  engine::Routine Post(const std::string& path, const Fields& data, Callback OnComplete, Callback OnError,
                       const std::string& bearerToken = {});

  // An identifier made safe to append to a path: every byte except letters, digits, '-', '_' and
  // '~' is percent-encoded, so "/", "?", "#", "%" and dot segments cannot change the path.
  static std::string EscapePathSegment(std::string_view identifier);
  // application/x-www-form-urlencoded (UTF-8), fields in order.
  static std::string EncodeForm(const Fields& fields);
};
