/*
 * Turns JSON text into checked C++ values and throws a FieldError at the first value that does not
 * fit, naming its place by a path such as $.gun.speed. ParseJson builds the tree; an ObjectReader
 * or ArrayReader then points at one node of it, so the tree must outlive the readers. The
 * ObjectReader getters fetch through Field, which notes the key as read. Finish compares those
 * notes with the keys present, so it belongs after the last getter.
 */
#include "game/content/content_json.h"

#include <spdlog/fmt/fmt.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace Sources::content {

using nlohmann::json;

std::string FormatError(std::string_view file, std::string_view path, std::string_view what) {
  return fmt::format("{}: {}: {}", file, path, what);
}

// The path is "$", the root, because text that does not parse has no fields to name yet.
nlohmann::json ParseJson(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix; keep line and column.
    std::string what = e.what();
    // Without the expected prefix the message stays whole. With it, the text after the first "] "
    // is kept, so it begins at "parse error at line ...".
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
      what = what.substr(end + 2);
    throw FieldError("$", "not valid JSON (" + what + ")");
  }
}

nlohmann::json ReadJsonFile(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload returns false instead of throwing filesystem_error, so a missing file
  // also ends as a FieldError, the type loaders catch.
  if (!std::filesystem::is_regular_file(file, ec)) throw FieldError("$", "cannot read the file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FieldError("$", "cannot read the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw FieldError("$", "cannot read the file");
  // An empty file gets this far and is refused by the parser as invalid JSON.
  return ParseJson(text.str());
}

std::string_view TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a floating-point number";
    default:
      return "an unsupported value";
  }
}

namespace {

// Being noreturn, it lets callers use the value right after their type check without an else
// branch.
[[noreturn]] void WrongType(const std::string& path, std::string_view expected, const json& got) {
  throw FieldError(path, fmt::format("expected {}, got {}", expected, TypeName(got)));
}

// Accepts integers as well as floating-point numbers. The range check runs on the double, before
// narrowing: 1e39 fits a double but exceeds the largest float, about 3.4e38, and is refused.
float NumberAt(const json& v, const std::string& path) {
  if (!v.is_number()) WrongType(path, "a number", v);
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
    throw FieldError(path, "number out of range");
  return static_cast<float>(d);
}

// fmt prints the shortest digits that give the same float back, so 0.1f reads as 0.1 in a message
// and not as its longer double expansion.
std::string ShortNumber(float v) { return fmt::format("{}", v); }

}  // namespace

// Each number is checked under its own indexed path, so a bad second component of $.pos is
// reported at $.pos[1].
engine::Vector3 ReadVec3(const json& v, const std::string& path) {
  if (!v.is_array()) WrongType(path, "an array of 3 numbers", v);
  if (v.size() != 3) throw FieldError(path, fmt::format("expected 3 numbers, got {}", v.size()));
  return {NumberAt(v[0], path + "[0]"), NumberAt(v[1], path + "[1]"), NumberAt(v[2], path + "[2]")};
}

// ---------------------------------------------------------------------------------------------

ObjectReader::ObjectReader(const json& value, std::string path) : _value(&value), _path(std::move(path)) {
  // Uses _path, since the parameter has already been moved from.
  if (!value.is_object()) WrongType(_path, "an object", value);
}

std::string ObjectReader::FieldPath(std::string_view key) const { return _path + "." + std::string(key); }

// Does not note the key as read: a key that is only tested here is still refused by Finish.
bool ObjectReader::Has(std::string_view key) const { return _value->contains(key); }

const json& ObjectReader::Field(std::string_view key) {
  auto it = _value->find(key);
  if (it == _value->end()) throw FieldError(FieldPath(key), "missing field");
  // Noted only once found. The reference returned below points into the tree, not into this
  // reader.
  _read.emplace(key);
  return *it;
}

float ObjectReader::Float(std::string_view key) { return NumberAt(Field(key), FieldPath(key)); }

// With min 0, a value of 0 passes when exclusive is false and is refused when it is true.
float ObjectReader::FloatAtLeast(std::string_view key, float min, bool exclusive) {
  const float v = Float(key);
  if (exclusive ? !(v > min) : !(v >= min))
    throw FieldError(FieldPath(key), fmt::format("must be {} {}, got {}", exclusive ? "greater than" : "at least",
                                                 ShortNumber(min), ShortNumber(v)));
  return v;
}

// Both bounds are themselves allowed.
float ObjectReader::FloatIn(std::string_view key, float min, float max) {
  const float v = Float(key);
  if (v < min || v > max)
    throw FieldError(FieldPath(key),
                     fmt::format("must be from {} to {}, got {}", ShortNumber(min), ShortNumber(max), ShortNumber(v)));
  return v;
}

int ObjectReader::Int(std::string_view key, int min, int max) {
  const json& v = Field(key);
  const std::string path = FieldPath(key);
  // A number written as 5.0 is stored as floating point and refused here, even though its value is
  // whole.
  if (!v.is_number_integer()) WrongType(path, "an integer", v);
  bool inRange;
  long long n = 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    // Compared while still unsigned: a value above the long long range could turn negative in a
    // cast and slip past the upper check.
    inRange = u <= static_cast<unsigned long long>(std::numeric_limits<int>::max());
    n = inRange ? static_cast<long long>(u) : 0;
  } else {
    n = v.get<long long>();
    inRange = n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
  }
  if (!inRange) throw FieldError(path, "integer out of range");
  if (n < min || n > max) {
    // With the default max, the message leaves out an upper limit the caller never set: min 1 and
    // value 0 give "must be at least 1, got 0".
    if (max == std::numeric_limits<int>::max())
      throw FieldError(path, fmt::format("must be at least {}, got {}", min, n));
    throw FieldError(path, fmt::format("must be from {} to {}, got {}", min, max, n));
  }
  return static_cast<int>(n);
}

bool ObjectReader::Bool(std::string_view key) {
  const json& v = Field(key);
  if (!v.is_boolean()) WrongType(FieldPath(key), "a boolean", v);
  return v.get<bool>();
}

std::string ObjectReader::String(std::string_view key, bool allowEmpty) {
  const json& v = Field(key);
  if (!v.is_string()) WrongType(FieldPath(key), "a string", v);
  std::string s = v.get<std::string>();
  if (!allowEmpty && s.empty()) throw FieldError(FieldPath(key), "must not be empty");
  return s;
}

engine::Vector3 ObjectReader::Vec3(std::string_view key) { return ReadVec3(Field(key), FieldPath(key)); }

// The child keeps its own notes of keys read, so it needs its own Finish; this reader notes only
// the key of the child itself.
ObjectReader ObjectReader::Object(std::string_view key) { return ObjectReader(Field(key), FieldPath(key)); }

ArrayReader ObjectReader::Array(std::string_view key, bool allowEmpty) {
  const json& v = Field(key);
  ArrayReader a(v, FieldPath(key));
  if (!allowEmpty && a.Size() == 0) throw FieldError(FieldPath(key), "must not be empty");
  return a;
}

// Matching is exact, including case, and the result is a position, so reordering the names changes
// what callers get.
int ObjectReader::Choice(std::string_view key, const std::vector<std::string_view>& names) {
  // Empty strings are let through here so that they fail below, with the list of accepted names.
  const std::string s = String(key, true);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return static_cast<int>(i);
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + std::string(names[i]);
  throw FieldError(FieldPath(key), fmt::format("unknown value \"{}\" (expected one of {})", s, list));
}

// Checks the direct keys of this object only, and stops at the first one no getter fetched.
void ObjectReader::Finish() const {
  for (auto it = _value->begin(); it != _value->end(); ++it)
    if (!_read.contains(it.key())) throw FieldError(FieldPath(it.key()), "unknown field");
}

// ---------------------------------------------------------------------------------------------

ArrayReader::ArrayReader(const json& value, std::string path) : _value(&value), _path(std::move(path)) {
  if (!value.is_array()) WrongType(_path, "an array", value);
}

std::string ArrayReader::ItemPath(size_t i) const { return fmt::format("{}[{}]", _path, i); }

// The index is not checked in any of the item getters; i must be below Size().
ObjectReader ArrayReader::Object(size_t i) const { return ObjectReader((*_value)[i], ItemPath(i)); }

std::string ArrayReader::String(size_t i) const {
  const json& v = (*_value)[i];
  if (!v.is_string()) WrongType(ItemPath(i), "a string", v);
  std::string s = v.get<std::string>();
  // Unlike ObjectReader::String, there is no switch to allow an empty item.
  if (s.empty()) throw FieldError(ItemPath(i), "must not be empty");
  return s;
}

engine::Vector3 ArrayReader::Vec3(size_t i) const { return ReadVec3((*_value)[i], ItemPath(i)); }

}  // namespace Sources::content
