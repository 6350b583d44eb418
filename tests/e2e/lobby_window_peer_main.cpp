// orebound-lobbypeer: the game in its window, played by synthesised SDL events as a person at it would:
// it accepts the privacy terms, opens the custom lobby and either creates one, printing the code the
// page shows once the lobby's session is up, or joins the one of --join by typing its code. It prints
// "sees 2 players" when the session holds both, and plays on until SIGTERM or SIGINT.
#include <sys/prctl.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/app_options.h"
#include "apps/game_app.h"
#include "apps/window_view.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/ui/account_page.h"
#include "game/ui/custom_lobby_page.h"
#include "render/input.h"
#include "render/pages/ui_items.h"
#include "render/support/sdl_events.h"

#ifndef OREBOUND_CONTENT_DIR
#error "OREBOUND_CONTENT_DIR must name the content folder"
#endif

namespace {

using orebound_app::FrameView;

void Say(const std::string& line) {
  std::printf("lobbypeer: %s\n", line.c_str());
  std::fflush(stdout);
}

engine::Vector2 Screen(engine::World& world) { return render::UiInput::ScreenSize(world); }

// The selectable at `path` when a click on its centre would reach it now.
engine::Selectable* Clickable(engine::World& world, std::string_view path) {
  engine::SceneObject* object = world.FindByPath(path, true);
  const engine::Vector2 screen = Screen(world);
  if (!object || !object->ActiveInHierarchy() || screen.x <= 0.0f) return nullptr;
  auto* selectable = object->Get<engine::Selectable>();
  auto* rect = object->Get<engine::UIRect>();
  if (!selectable || !rect || !selectable->IsInteractable()) return nullptr;
  const std::vector<render::UiItem> items = render::CollectUi(world, screen.x, screen.y);
  const render::UiItem* hit = render::HitTest(items, rect->ScreenRect(screen.x, screen.y).Center());
  if (!hit || !hit->source || hit->source->Owner().GetInParent<engine::Selectable>() != selectable) return nullptr;
  return selectable;
}

// One step of the script: it runs on the first frame `ready` holds, then the next step waits.
struct Step {
  std::string what;
  std::function<bool(engine::World&)> ready;
  std::function<void(engine::World&)> act;
};

class ScriptedView : public FrameView {
 public:
  ScriptedView(std::unique_ptr<FrameView> window, std::vector<Step> steps)
      : _window(std::move(window)), _steps(std::move(steps)) {}

  bool PollEvents(engine::World& world) override {
    if (_next < _steps.size() && _steps[_next].ready(world)) {
      Say(_steps[_next].what);
      _steps[_next++].act(world);
    }
    return _window->PollEvents(world);
  }
  void DrawFrame(engine::World& world) override { _window->DrawFrame(world); }
  bool WriteScreenshot(const std::filesystem::path& path, std::string& error) override {
    return _window->WriteScreenshot(path, error);
  }

 private:
  std::unique_ptr<FrameView> _window;
  std::vector<Step> _steps;
  size_t _next = 0;
};

void ClickOn(engine::World& world, std::string_view path) {
  engine::SceneObject* object = world.FindByPath(path, true);
  const engine::Vector2 screen = Screen(world);
  const engine::Vector2 c = object->Get<engine::UIRect>()->ScreenRect(screen.x, screen.y).Center();
  render_testing::PushClick(render_testing::CurrentWindowID(), c.x, c.y, static_cast<int>(screen.y));
}

// A step that clicks the control at `path` once it can be clicked.
Step Click(std::string what, std::string path) {
  return {std::move(what), [path](engine::World& w) { return Clickable(w, path) != nullptr; },
          [path](engine::World& w) { ClickOn(w, path); }};
}

size_t Players() {
  size_t n = 0;
  for (const auto& player : Sources::PlayerManager::AllPlayers()) n += player ? 1 : 0;
  return n;
}

Sources::Lobby::CreateCustomLobbyPanel* CreatePanel(engine::World& world) {
  return world.FindFirst<Sources::Lobby::CreateCustomLobbyPanel>(true);
}

std::vector<Step> Script(const std::string& joinCode) {
  std::vector<Step> steps;
  steps.push_back({"accepting the privacy terms",
                   [](engine::World& w) {
                     auto* page = w.FindFirst<Sources::Account::AccountPage>(true);
                     return page && page->privacyPanel && page->privacyPanel->IsOpen() &&
                            Clickable(w, "AccountPage/PrivacyPanel/AcceptButton");
                   },
                   [](engine::World& w) { ClickOn(w, "AccountPage/PrivacyPanel/AcceptButton"); }});
  steps.push_back(Click("opening the custom lobby", "Pages/Lobby/CustomLobbyButton"));
  if (joinCode.empty()) {
    steps.push_back(Click("creating a lobby", "CustomLobby/Buttons/CreateButton"));
    steps.push_back({"the lobby is up",
                     [](engine::World& w) {
                       auto* panel = CreatePanel(w);
                       return panel && panel->IsCreateGame() && panel->lobbyCodeText;
                     },
                     [](engine::World& w) { Say("lobby code " + CreatePanel(w)->lobbyCodeText->text); }});
  } else {
    const std::string field = "CustomLobby/Join/InputField";
    steps.push_back(Click("opening the join panel", "CustomLobby/Buttons/JoinButton"));
    steps.push_back(Click("focusing the code field", field));
    steps.push_back({"typing the code",
                     [field](engine::World& w) {
                       engine::Selectable* input = Clickable(w, field);
                       return input && render::UiInput::Focused(w) == input;
                     },
                     [joinCode](engine::World&) {
                       for (char digit : joinCode)
                         render_testing::PushText(render_testing::CurrentWindowID(), std::string(1, digit));
                     }});
    steps.push_back({"joining",
                     [field, joinCode](engine::World& w) {
                       engine::SceneObject* object = w.FindByPath(field, true);
                       auto* input = object ? object->Get<engine::InputField>() : nullptr;
                       return input && input->Text() == joinCode && Clickable(w, "CustomLobby/Join/JoinButton");
                     },
                     [](engine::World& w) { ClickOn(w, "CustomLobby/Join/JoinButton"); }});
  }
  steps.push_back({"sees 2 players", [](engine::World&) { return Players() >= 2; }, [](engine::World&) {}});
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orebound_app;
  AppOptions options;
  options.contentDir = OREBOUND_CONTENT_DIR;
  options.relayGiven = true;
  std::string name = "Peer", join, window = "1280x720";
  CLI::App app{"The game in its window, driven through the custom lobby by synthesised input."};
  app.add_option("--backend", options.backendUrl, "The backend's URL")->required()->check([](const std::string& v) {
    return CheckBackendUrl(v);
  });
  app.add_option("--relay", options.relayAddress, "The session service, HOST:PORT")
      ->required()
      ->check([](const std::string& v) { return CheckRelayAddress(v); });
  app.add_option("--profile", options.profile, "The profile")->required()->check([](const std::string& v) {
    return CheckProfileName(v);
  });
  app.add_option("--name", name, "The player name to register")->check([](const std::string& v) {
    return CheckPlayerName(v);
  });
  app.add_option("--window", window, "The window's size, WxH")->check([](const std::string& v) {
    return CheckWindowSize(v);
  });
  app.add_option("--join", join, "Join the lobby of this code instead of creating one")
      ->check([](const std::string& v) {
        const bool digits = v.size() == 4 && v.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::string() : std::string("a lobby code is four digits");
      });
  CLI11_PARSE(app, argc, argv);
  // A test that dies before stopping it takes its window down with it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  ParseWindowSize(window, options.windowWidth, options.windowHeight);
  options.name = name;

  std::string error;
  std::unique_ptr<FrameView> view = OpenWindowView(options, error);
  if (!view) {
    std::fprintf(stderr, "lobbypeer: the window cannot open (%s)\n", error.c_str());
    return kExitNoWindow;
  }
  ScriptedView scripted(std::move(view), Script(join));
  return RunGame(options, &scripted);
}
