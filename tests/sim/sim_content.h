#pragma once
// The game's content with a short oxygen time, so a test's matches end within seconds of game time.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

inline void WriteShortContent(const std::filesystem::path& dir, double oxygenSeconds = 25.0) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::copy(OREBOUND_CONTENT_DIR, dir, fs::copy_options::recursive);
  std::ifstream in(dir / "settings.json");
  auto settings = nlohmann::json::parse(in);
  in.close();
  settings["gameSettings"]["oxygenTime"] = oxygenSeconds;
  std::ofstream(dir / "settings.json") << settings.dump(2);
}
