// Orebound. Until the game lands, the main job is a headless engine demo scene.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/platform.h"
#include "engine/prefs.h"
#include "engine/random.h"
#include "engine/tweens.h"
#include "engine/world.h"

namespace {

// Walks toward a target, then reports and destroys itself a little later.
struct Walker : engine::Component {
  engine::Vector3 target{0.0f};
  float speed = 2.0f;
  engine::Event<Walker*> arrived;
  bool done = false;

  void OnUpdate() override {
    if (done) return;
    auto& t = GetTransform();
    t.SetPosition(engine::MoveTowards(t.Position(), target, speed * GetWorld().Time().DeltaTime()));
    if (engine::Distance(t.Position(), target) < 1e-3f) {
      done = true;
      arrived.Raise(this);
      CallLater(&Walker::Leave, 0.5f);
    }
  }
  void Leave() {
    auto& world = GetWorld();
    world.Log().Info("{} leaves the level", Owner().Name());
    engine::SceneObject* self = &Owner();
    world.Tweens().Scale(GetTransform(), 0.0f, 0.3f).SetEase(engine::Ease::InBack).OnComplete([&world, self] {
      world.Destroy(self);
    });
  }
};

// Spawns walkers from a template on a routine and counts their arrivals.
struct Director : engine::Component {
  int walkers = 3;
  int arrivedCount = 0;

  void OnStart() override { StartRoutine(Run()); }

  engine::Routine Run() {
    auto& world = GetWorld();
    for (int i = 0; i < walkers; ++i) {
      const engine::Vector3 from{world.Random().Range(-5.0f, 5.0f), 0.0f, world.Random().Range(-5.0f, 5.0f)};
      engine::SceneObject* o = world.CreateFrom("Walker", from, engine::IdentityRotation());
      o->SetName("Walker" + std::to_string(i + 1));
      auto* walker = o->Get<Walker>();
      walker->target = {0.0f, 0.0f, 0.0f};
      walker->arrived.Add(this, &Director::OnArrived);
      world.Log().Info("{} spawned at ({:.1f}, {:.1f}), {:.1f} m from the vein", o->Name(), from.x, from.z,
                       glm::length(from));
      co_await engine::Seconds{0.75};
    }
    co_await engine::WaitUntil{[this] { return arrivedCount == walkers; }};
    world.Log().Info("every walker reached the vein");
    co_await engine::Seconds{1.0};
    world.Log().Info("unloading the demo level");
    co_await world.Scenes().UnloadSceneAsync("Demo");
  }

  void OnArrived(Walker* w) {
    ++arrivedCount;
    GetWorld().Log().Info("{} reached the vein ({}/{})", w->Owner().Name(), arrivedCount, walkers);
  }
};

void RegisterDemo(engine::World& world) {
  world.RegisterTemplate("Walker", [](engine::SceneObject& root, engine::World&) {
    root.SetTag("Player");
    root.AddComponent<Walker>();
  });
  world.Scenes().SetBuildList({
      {"Start", nullptr},
      {"Demo",
       [](engine::Scene&, engine::World& w) {
         w.CreateObject("LevelDesign");
         w.CreateObject("Director").AddComponent<Director>();
         return true;
       }},
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Orebound: a cooperative mining action game (engine demo for now)"};
  int maxFrames = 1200;
  uint64_t seed = 7;
  std::string profile = "default";
  app.add_option("--frames", maxFrames, "Stop after this many frames")->check(CLI::PositiveNumber);
  app.add_option("--seed", seed, "Seed of the world's random source");
  app.add_option("--profile", profile, "Profile name: a separate preference store")
      ->check([](const std::string& p) {
        const bool ok = !p.empty() && p.size() <= 32 &&
                        p.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                            std::string::npos;
        return ok ? std::string{} : std::string{"a profile name is 1-32 letters, digits, '_' or '-'"};
      });
  CLI11_PARSE(app, argc, argv);

  const auto profileDir = engine::Platform::UserDataDir() / "profiles" / profile;
  engine::WorldOptions options;
  options.name = "demo";
  options.seed = seed;
  options.clock = std::make_shared<engine::ManualClock>();
  options.prefsFile = profileDir / "prefs.json";
  options.profileDir = profileDir;
  options.log.console = false;
  engine::World world(std::move(options));
  engine::WorldScope scope(world);
  world.Log().AddListener([&world](const engine::LogLine& line) {
    std::printf("[%7.2fs] %s%s\n", world.Time().GameTime(),
                line.level == engine::LogLevel::Info ? "" : (line.level == engine::LogLevel::Warning ? "warning: " : "error: "),
                line.text.c_str());
    std::fflush(stdout);
  });

  const int runs = world.Prefs().GetInt("DemoRuns") + 1;
  world.Prefs().SetInt("DemoRuns", runs);
  world.Log().Info("Orebound engine demo, run {} on profile \"{}\" (device {})", runs, profile,
                   world.Platform().DeviceUniqueIdentifier().substr(0, 8));

  RegisterDemo(world);
  bool finished = false;
  world.Scenes().sceneLoaded.Add([&](engine::Scene* s) { world.Log().Info("scene \"{}\" loaded", s->Name()); });
  world.Scenes().sceneUnloaded.Add([&](engine::Scene* s) {
    world.Log().Info("scene \"{}\" unloaded", s->Name());
    if (s->Name() == "Demo") finished = true;
  });
  world.Scenes().LoadSceneAsync("Start");
  world.Scenes().LoadSceneAsync("Demo");

  int frame = 0;
  for (; frame < maxFrames && !finished; ++frame) world.Step(1.0 / 60.0);
  if (!finished) {
    world.Log().Error("the demo did not finish within {} frames", maxFrames);
    return 1;
  }
  world.Log().Info("done after {} frames, {} objects left", frame, world.ObjectCount());
  return 0;
}
