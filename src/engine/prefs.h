#pragma once
// The preference store: typed keys kept in one JSON file, written through on every change.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

class Log;

// Main-thread only. Every Set/Delete rewrites the whole file atomically (temporary file, fsync,
// rename), so after a crash the file holds either the old or the new content. A failed write is
// logged and the values stay in memory. A corrupt file is moved aside and the store starts empty.
class PreferenceStore {
 public:
  // An empty `file` keeps the values in memory only.
  PreferenceStore(std::filesystem::path file, Log& log);
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  // A missing key, or one stored with another type, reads as `def`.
  int GetInt(std::string_view key, int def = 0) const;
  float GetFloat(std::string_view key, float def = 0.0f) const;
  std::string GetString(std::string_view key, std::string def = "") const;

  // A key takes the type of its last Set. Refused (logged, nothing changed): a key or string that
  // is not valid UTF-8, a float that is not finite.
  void SetInt(std::string_view key, int value);
  void SetFloat(std::string_view key, float value);
  void SetString(std::string_view key, std::string_view value);

  bool HasKey(std::string_view key) const;
  void DeleteKey(std::string_view key);
  void DeleteAll();
  // Writes the file now; false (logged) when it could not. Always true for an in-memory store.
  bool Save();
  const std::filesystem::path& File() const { return _file; }

 private:
  using Value = std::variant<int, float, std::string>;

  void Load();
  bool Accept(std::string_view key);
  void Put(std::string_view key, Value value);

  std::filesystem::path _file;
  Log& _log;
  std::map<std::string, Value, std::less<>> _values;
};

// File helpers shared by the services that persist small files.
namespace files {

enum class ReadStatus { Ok, Missing, Failed };

// Reads a whole regular file. Missing when it does not exist; Failed, with `error` set, when it
// cannot be read or is not a regular file.
ReadStatus ReadWhole(const std::filesystem::path& file, std::string& out, std::string& error);

// Replaces `target` with `content` so that a crash leaves either the old or the new file: writes a
// uniquely named temporary file next to it, flushes and fsyncs it, renames it over the target and
// fsyncs the directory. Creates missing parent directories. On failure returns false, sets `error`
// and leaves no temporary file behind.
bool WriteAtomically(const std::filesystem::path& target, std::string_view content,
                     std::string& error);

// Renames `file` to "<file>.corrupt", or "<file>.corrupt.N" with the first free N. Returns the new
// path, or an empty path with `error` set.
std::filesystem::path MoveAside(const std::filesystem::path& file, std::string& error);

}  // namespace files

}  // namespace engine
