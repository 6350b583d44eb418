#pragma once
// One run of the game's start-up against a backend: a world on its own profile folder (device
// identifier and preferences kept there, so a second run on the same folder is the same device),
// the content set up, and StartGame with the account page answered by `autopilot`, or by the test.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/platform.h"
#include "engine/prefs.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/backend/backend_test_support.h"
#include "game/content/game_setup.h"
#include "game/ui/account_page.h"
#include "support/test_world.h"

namespace ui_testing {

class StartUp {
 public:
  StartUp(const std::string& baseURL, const std::filesystem::path& contentDir, const std::filesystem::path& profile,
          std::optional<Game::UI::AccountAutopilot> autopilot, uint64_t seed = 7) {
    auto options = testing_support::TestWorldOptions("account", seed);
    options.clock = std::make_shared<engine::ManualClock>();
    options.profileDir = profile;
    options.prefsFile = profile / "prefs.json";
    world = std::make_unique<engine::World>(std::move(options));
    // Calls of the test act in this world, as the frame's calls do.
    scope = std::make_unique<engine::WorldScope>(*world);
    auto sink = std::make_unique<backend_testing::RecordingAnalytics>();
    analytics = sink.get();
    Analytics::Set(*world, std::move(sink));
    // Not the tutorial: the lobby waits on its menu.
    world->Prefs().SetInt("CurrentLevel", 1);
    Sources::Network::GameSetupOptions setup;
    setup.contentDir = contentDir;
    setup.backend.baseURL = baseURL;
    setup.backend.connectTimeoutSeconds = 2.0;
    setup.accountAutopilot = std::move(autopilot);
    std::string error;
    EXPECT_TRUE(Sources::Network::SetUpGame(*world, setup, error)) << error;
    Sources::Network::StartGame(*world, [this](bool good, const std::string& m) {
      finished = true;
      ok = good;
      message = m;
    });
  }
  ~StartUp() {
    world->Prefs().Save();
    scope.reset();
  }

  // Frames of 1/60 s until `done` holds; a millisecond of real time between them lets answers come.
  bool StepUntil(const std::function<bool()>& done, int frames = 3000) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      world->Step(1.0 / 60.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  bool Finished() {
    return StepUntil([this] { return finished; });
  }

  Sources::Account::AccountPage* Page() const { return world->FindFirst<Sources::Account::AccountPage>(true); }
  engine::SceneObject* Find(std::string_view path) const { return world->FindByPath(path, true); }
  template <class T>
  T* FindComponent(std::string_view path) const {
    engine::SceneObject* o = Find(path);
    return o ? o->Get<T>() : nullptr;
  }
  // Presses the button at `path`; false when it is not usable.
  bool Press(std::string_view path) const {
    auto* button = FindComponent<engine::Button>(path);
    return button && button->Click();
  }
  std::string DeviceID() const { return world->Platform().DeviceUniqueIdentifier(); }

  std::unique_ptr<engine::World> world;
  std::unique_ptr<engine::WorldScope> scope;
  backend_testing::RecordingAnalytics* analytics = nullptr;
  bool finished = false, ok = false;
  std::string message;
};

}  // namespace ui_testing
