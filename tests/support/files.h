#pragma once
// Whole-file reads and writes for tests that poke at files on disk.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

// Empty when the file cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's content with `bytes`.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace testing_support
