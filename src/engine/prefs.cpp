/*
 * Stores typed preferences in memory and writes the whole set to a JSON file after each accepted
 * change. Loading is all or nothing: one bad entry makes the store start empty, and the file is
 * set aside under another name if possible. Setters check their input first, because text that
 * JSON cannot hold would make every later save fail. The file helpers at the end read, replace and
 * set aside whole files, and report failures through a status or an error text instead of throwing
 * errno values.
 */
#include "engine/prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "engine/log.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// Floats held as float, so the file shows the shortest text that reads back to the same float.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, float>;

std::string ErrnoText(int err) { return std::system_category().message(err); }

// Lets the JSON writer be the judge: dump throws on text that is not valid UTF-8, so what passes
// here can also be written by Save.
bool IsValidUtf8(std::string_view text) {
  try {
    (void)Json(std::string(text)).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// Reads one {"type": ..., "value": ...} entry; false with `error` set when it is not one.
template <class Value>
bool ParseEntry(const std::string& key, const Json& entry, Value& out, std::string& error) {
  // Each failure below completes this sentence. On success the unfinished text stays in `error`,
  // so it means something only when the result is false.
  error = "key \"" + key + "\" ";
  if (!entry.is_object()) {
    error += "is not a {\"type\", \"value\"} object";
    return false;
  }
  const auto type = entry.find("type");
  const auto value = entry.find("value");
  if (type == entry.end() || !type->is_string() || value == entry.end()) {
    error += "lacks a \"type\" text or a \"value\"";
    return false;
  }
  const auto& name = type->template get_ref<const std::string&>();
  if (name == "int") {
    // The parser holds non-negative integers as unsigned and negative ones as signed, so each kind
    // gets its own range check. 2147483648 is refused here for exceeding INT_MAX, while -5 is
    // taken by the next branch. A value such as 2.0 is a float and fits neither.
    if (value->is_number_unsigned() && value->template get<std::uint64_t>() <= INT_MAX) {
      out = static_cast<int>(value->template get<std::uint64_t>());
      return true;
    }
    if (value->is_number_integer() && !value->is_number_unsigned()) {
      const auto v = value->template get<std::int64_t>();
      if (v >= INT_MIN && v <= INT_MAX) {
        out = static_cast<int>(v);
        return true;
      }
    }
    error += "has an int type but its value is not a 32-bit integer";
    return false;
  }
  if (name == "float") {
    // Whole numbers count too, so an entry edited by hand to 3 loads as 3.0f.
    if (value->is_number()) {
      const float v = value->template get<float>();
      if (std::isfinite(v)) {
        out = v;
        return true;
      }
    }
    error += "has a float type but its value is not a finite number";
    return false;
  }
  if (name == "string") {
    if (value->is_string()) {
      out = value->template get<std::string>();
      return true;
    }
    error += "has a string type but its value is not a string";
    return false;
  }
  error += "has the unsupported type \"" + name + "\"";
  return false;
}

}  // namespace

PreferenceStore::PreferenceStore(fs::path file, Log& log) : _file(std::move(file)), _log(log) {
  Load();
}

// Success and a missing file return from inside the switch; every failure breaks out of it with
// `error` set and reaches the code that moves the file aside.
void PreferenceStore::Load() {
  if (_file.empty()) return;
  std::string text, error;
  switch (files::ReadWhole(_file, text, error)) {
    case files::ReadStatus::Missing: return;
    case files::ReadStatus::Failed: break;
    case files::ReadStatus::Ok: {
      // With exceptions off, bad syntax gives a discarded value instead of throwing.
      const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (doc.is_discarded()) {
        error = "not valid JSON";
        break;
      }
      if (!doc.is_object()) {
        error = "not a JSON object";
        break;
      }
      // Entries gather in a local map, so if the third of five is bad, the first two do not end up
      // in _values.
      std::map<std::string, Value, std::less<>> values;
      bool ok = true;
      for (const auto& [key, entry] : doc.items()) {
        Value value;
        if (!ParseEntry(key, entry, value, error)) {
          ok = false;
          break;
        }
        values.emplace(key, std::move(value));
      }
      if (!ok) break;
      _values = std::move(values);
      return;
    }
  }
  // Whatever was there is kept aside rather than overwritten by the next write.
  std::string moveError;
  const fs::path aside = files::MoveAside(_file, moveError);
  if (aside.empty()) {
    _log.Error("Preferences file '{}' is unreadable ({}); could not move it aside ({}); starting empty",
               _file.string(), error, moveError);
  } else {
    _log.Error("Preferences file '{}' is unreadable ({}); moved it to '{}'; starting empty",
               _file.string(), error, aside.string());
  }
}

// The getters do not convert: a key stored as a float or a string gives `def` here, just like a
// missing key.
int PreferenceStore::GetInt(std::string_view key, int def) const {
  const auto it = _values.find(key);
  if (it == _values.end()) return def;
  const int* v = std::get_if<int>(&it->second);
  return v ? *v : def;
}

float PreferenceStore::GetFloat(std::string_view key, float def) const {
  const auto it = _values.find(key);
  if (it == _values.end()) return def;
  const float* v = std::get_if<float>(&it->second);
  return v ? *v : def;
}

std::string PreferenceStore::GetString(std::string_view key, std::string def) const {
  const auto it = _values.find(key);
  if (it == _values.end()) return def;
  const std::string* v = std::get_if<std::string>(&it->second);
  return v ? *v : def;
}

bool PreferenceStore::HasKey(std::string_view key) const { return _values.find(key) != _values.end(); }

bool PreferenceStore::Accept(std::string_view key) {
  if (IsValidUtf8(key)) return true;
  _log.Error("Preferences: refused a key that is not valid UTF-8");
  return false;
}

// A new value replaces the old one along with its type, so an int key can become a string. If
// saving fails, the value stays in memory and goes out with the next save that succeeds.
void PreferenceStore::Put(std::string_view key, Value value) {
  const auto it = _values.find(key);
  if (it == _values.end()) {
    _values.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
  Save();
}

void PreferenceStore::SetInt(std::string_view key, int value) {
  if (Accept(key)) Put(key, value);
}

void PreferenceStore::SetFloat(std::string_view key, float value) {
  if (!Accept(key)) return;
  // JSON has no infinity or NaN. The library would write null, which ParseEntry refuses, and the
  // next load would then reject the whole file.
  if (!std::isfinite(value)) {
    _log.Error("Preferences: refused \"{}\" = {}: only finite floats can be stored", key, value);
    return;
  }
  Put(key, value);
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
  if (!Accept(key)) return;
  if (!IsValidUtf8(value)) {
    _log.Error("Preferences: refused \"{}\": the text is not valid UTF-8", key);
    return;
  }
  Put(key, std::string(value));
}

void PreferenceStore::DeleteKey(std::string_view key) {
  const auto it = _values.find(key);
  // Deleting an absent key leaves the file untouched.
  if (it == _values.end()) return;
  _values.erase(it);
  Save();
}

void PreferenceStore::DeleteAll() {
  _values.clear();
  Save();
}

// Returns true without writing when the store has no file. The text is built completely before the
// file is touched, so an exception while building it leaves the old file as it was.
bool PreferenceStore::Save() {
  if (_file.empty()) return true;
  std::string text, error;
  try {
    Json doc = Json::object();
    for (const auto& [key, value] : _values) {
      Json entry = Json::object();
      if (const int* i = std::get_if<int>(&value)) {
        // The type is written beside the value so that ParseEntry can restore the same
        // alternative: the string "5" does not come back as an int.
        entry["type"] = "int";
        entry["value"] = *i;
      } else if (const float* f = std::get_if<float>(&value)) {
        entry["type"] = "float";
        entry["value"] = *f;
      } else {
        entry["type"] = "string";
        entry["value"] = std::get<std::string>(value);
      }
      doc[key] = std::move(entry);
    }
    text = doc.dump(2);
    text += '\n';
  } catch (const std::exception& e) {
    _log.Error("Preferences: could not write '{}': {}", _file.string(), e.what());
    return false;
  }
  if (!files::WriteAtomically(_file, text, error)) {
    _log.Error("Preferences: could not write '{}': {}", _file.string(), error);
    return false;
  }
  return true;
}

namespace files {

ReadStatus ReadWhole(const fs::path& file, std::string& out, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR: a parent is not a directory, so no file can be there either.
    if (errno == ENOENT || errno == ENOTDIR) return ReadStatus::Missing;
    error = ErrnoText(errno);
    return ReadStatus::Failed;
  }
  struct stat st {};
  // Asks about the opened descriptor rather than the path, so the answer is about the very file
  // being read. A directory can be opened for reading and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return ReadStatus::Failed;
  }
  out.clear();
  char buffer[8192];
  for (;;) {
    // A read may return fewer bytes than asked for, so only zero means the end of the file. A
    // signal that interrupts the call is not an error, and the read is tried again.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may change errno.
      error = ErrnoText(errno);
      ::close(fd);
      return ReadStatus::Failed;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadStatus::Ok;
}

bool WriteAtomically(const fs::path& target, std::string_view content, std::string& error) {
  fs::path dir = target.parent_path();
  // A bare name such as "prefs.json" has no parent path, so the current directory is used.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create the directory '" + dir.string() + "': " + ec.message();
    return false;
  }

  // The temporary file sits beside the target because rename cannot cross file systems. mkostemp
  // replaces the X's in `name` with the name it chose, and creates the file with access for its
  // owner only, which the target then takes on.
  std::string name = (dir / (target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file in '" + dir.string() + "': " + ErrnoText(errno);
    return false;
  }
  // Removes the temporary file and leaves the target as it was. `open` is false once close has
  // been called, so the descriptor is not closed twice.
  const auto fail = [&](std::string what, int err, bool open) {
    error = std::move(what) + ": " + ErrnoText(err);
    if (open) ::close(fd);
    ::unlink(name.c_str());
    return false;
  };

  size_t done = 0;
  while (done < content.size()) {
    // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round starts
    // at byte 4096.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write '" + name + "'", errno, true);
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file with incomplete content.
  if (::fsync(fd) != 0) return fail("cannot flush '" + name + "'", errno, true);
  if (::close(fd) != 0) return fail("cannot close '" + name + "'", errno, false);
  // Replaces the target in one step, so a reader opening it finds either the old content or the
  // new.
  if (::rename(name.c_str(), target.c_str()) != 0) {
    return fail("cannot rename '" + name + "' to '" + target.string() + "'", errno, false);
  }
  // Makes the rename itself durable; some file systems cannot sync a directory, which is harmless.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

fs::path MoveAside(const fs::path& file, std::string& error) {
  for (int n = 0; n < 1000; ++n) {
    fs::path aside = file;
    // For "prefs.json" this tries "prefs.json.corrupt", then "prefs.json.corrupt.1" and so on up
    // to ".corrupt.999".
    aside += n == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    struct stat st {};
    // lstat does not follow links, so even a broken link counts as a taken name.
    if (::lstat(aside.c_str(), &st) == 0) continue;
    // Only ENOENT shows that the name is free. After another error the rename might overwrite an
    // earlier file that was set aside, so the search stops.
    if (errno != ENOENT) {
      error = "cannot check '" + aside.string() + "': " + ErrnoText(errno);
      return {};
    }
    if (::rename(file.c_str(), aside.c_str()) != 0) {
      error = "cannot rename to '" + aside.string() + "': " + ErrnoText(errno);
      return {};
    }
    return aside;
  }
  error = "too many files already set aside";
  return {};
}

}  // namespace files

}  // namespace engine
