#pragma once
// Strict reading of content files: every field is required, of the right type and known. The first
// fault stops the read with the field's JSON path and what is wrong.

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"

namespace Sources {

// The outcome of loading a content file: a value, or the one message that says why not.
template <class T>
class Loaded {
 public:
  static Loaded Success(T value) {
    Loaded r;
    r._value.emplace(std::move(value));
    return r;
  }
  static Loaded Failure(std::string error) {
    Loaded r;
    r._error = std::move(error);
    return r;
  }
  bool Ok() const { return _value.has_value(); }
  const T& Value() const { return *_value; }
  T& Value() { return *_value; }
  // "<file>: <JSON path>: <what is wrong>"; empty on success.
  const std::string& Error() const { return _error; }

 private:
  std::optional<T> _value;
  std::string _error;
};

namespace content {

// Thrown inside a loader only; loaders catch it and return a Loaded failure.
class FieldError : public std::runtime_error {
 public:
  FieldError(std::string path, const std::string& what) : std::runtime_error(what), path(std::move(path)) {}
  std::string path;
};

std::string FormatError(std::string_view file, std::string_view path, std::string_view what);

// Reads the file and parses it; throws FieldError at "$" when it cannot.
nlohmann::json ReadJsonFile(const std::filesystem::path& file);
nlohmann::json ParseJson(std::string_view text);

class ArrayReader;

// One JSON object at a path. Fields are read by name; Finish() refuses the fields nobody read.
class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& value, std::string path);

  const std::string& Path() const { return _path; }
  bool Has(std::string_view key) const;

  float Float(std::string_view key);
  float FloatAtLeast(std::string_view key, float min, bool exclusive);
  float FloatIn(std::string_view key, float min, float max);
  int Int(std::string_view key, int min = std::numeric_limits<int>::min(), int max = std::numeric_limits<int>::max());
  bool Bool(std::string_view key);
  std::string String(std::string_view key, bool allowEmpty = false);
  engine::Vector3 Vec3(std::string_view key);
  ObjectReader Object(std::string_view key);
  ArrayReader Array(std::string_view key, bool allowEmpty);
  // Picks one of `names`; returns its index.
  int Choice(std::string_view key, const std::vector<std::string_view>& names);

  std::string FieldPath(std::string_view key) const;
  void Finish() const;

 private:
  const nlohmann::json& Field(std::string_view key);

  const nlohmann::json* _value;
  std::string _path;
  std::set<std::string, std::less<>> _read;
};

class ArrayReader {
 public:
  ArrayReader(const nlohmann::json& value, std::string path);

  const std::string& Path() const { return _path; }
  size_t Size() const { return _value->size(); }
  std::string ItemPath(size_t i) const;
  ObjectReader Object(size_t i) const;
  std::string String(size_t i) const;
  engine::Vector3 Vec3(size_t i) const;

 private:
  const nlohmann::json* _value;
  std::string _path;
};

// "a number", "a string", ... for messages.
std::string_view TypeName(const nlohmann::json& value);
engine::Vector3 ReadVec3(const nlohmann::json& value, const std::string& path);

}  // namespace content
}  // namespace Sources
