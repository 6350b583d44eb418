#pragma once
// Shared by the content tests: where the authored files are, and broken copies of them.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/files.h"

namespace content_test {

inline std::filesystem::path ContentDir() { return OREBOUND_CONTENT_DIR; }

inline nlohmann::json ReadAuthored(const std::filesystem::path& relative) {
  return nlohmann::json::parse(testing_support::ReadFile(ContentDir() / relative));
}

// One change to an authored file: erase the field at `pointer`, or set it to `value`.
struct Edit {
  std::string pointer;
  bool erase = false;
  nlohmann::json value = nullptr;
};

inline nlohmann::json Apply(nlohmann::json doc, const Edit& edit) {
  const nlohmann::json::json_pointer ptr(edit.pointer);
  if (edit.erase) {
    doc.at(ptr.parent_pointer()).erase(ptr.back());
  } else {
    doc[ptr] = edit.value;
  }
  return doc;
}

inline Edit Erase(std::string pointer) { return {std::move(pointer), true, nullptr}; }
inline Edit Set(std::string pointer, nlohmann::json value) { return {std::move(pointer), false, std::move(value)}; }

}  // namespace content_test
