#pragma once
// Scratch folders and whole-file reads and writes for tests that poke at files on disk.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

// Empty when the file cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's content with `bytes`.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace testing_support
