/*
 * Makes uniquely named scratch folders and reads or writes whole files in binary mode, so bytes
 * pass unchanged.
 */
#include "support/files.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace testing_support {

TempDir::TempDir(std::string_view prefix) {
  std::random_device rd;
  for (;;) {
    _path = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // False means the folder already exists, so another random suffix is tried; other failures
    // throw.
    if (std::filesystem::create_directory(_path)) break;
  }
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failure without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(_path, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
