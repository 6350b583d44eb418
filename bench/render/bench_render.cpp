// Frame time of the windowed renderer in a busy scene: the first level with 2 players and their HUDs,
// 100 monsters (the melee, ranged and jumper templates, a third each) walking about, 30 bullets in
// flight and a death burst playing, at 1280x720. Without a display it starts its own Xvfb (software
// GL). Prints the frame times and draw calls; fails when the mean frame takes longer than the target.
//
//   bench_render [--frames N] [--target-ms MS] [--screenshot PNG]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/camera.h"
#include "engine/scene.h"
#include "engine/scene_object.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/combat/combat_templates.h"
#include "game/combat/health.h"
#include "game/combat/hud_controller.h"
#include "game/content/game_setup.h"
#include "game/content/looks.h"
#include "game/monsters/monster_kind_templates.h"
#include "game/monsters/monster_templates.h"
#include "game/session/level_manager.h"
#include "game/session/player.h"
#include "game/session/session_templates.h"
#include "render/window.h"
#include "render/xvfb.h"

namespace {

using engine::Vector3;

// The loop moves the objects and steps the world by this amount whatever the drawing took, so an
// object's place in frame N does not depend on the machine's speed.
constexpr double kFrame = 1.0 / 60.0;
constexpr int kMonsters = 100;
constexpr int kBullets = 30;

// An object sent round a horizontal circle: speed is in radians per second and phase is the angle
// at time zero. The pointer is borrowed from the world, and nothing here frees it.
struct Mover {
  engine::SceneObject* object;
  Vector3 centre;
  float radius, speed, phase;
};

// Returns the exit status as well as printing, so main can end with "return Fail(...)" from any
// step.
int Fail(const std::string& message) {
  std::fprintf(stderr, "bench_render: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 600;
  double targetMs = 8.0;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number. The floor of 1 keeps the list of times from
      // being empty, which the mean, the median and sorted.back() depend on.
      frames = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--target-ms" && i + 1 < argc) {
      targetMs = std::atof(argv[++i]);
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (arg == "--help") {
      std::printf("bench_render [--frames N] [--target-ms MS] [--screenshot PNG]\n");
      return 0;
    } else {
      // A known option given last without its value lands here too, because its branch requires a
      // following argument.
      return Fail("unknown argument " + arg);
    }
  }

  // Declared before the window, so it is destroyed after it: the display server must outlive the
  // client that draws on it.
  std::unique_ptr<render_testing::Xvfb> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    xvfb = std::make_unique<render_testing::Xvfb>();
    std::string error;
    if (!xvfb->Start(error)) return Fail(error);
    // Has to be in the environment before the window creates its GL context. The last argument
    // replaces a value that is already set.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }

  auto clock = std::make_shared<engine::ManualClock>();
  engine::WorldOptions options;
  options.name = "bench";
  options.clock = clock;
  options.log.console = false;
  engine::World world(options);
  engine::WorldScope scope(world);
  std::string error;
  Sources::Network::GameSetupOptions setup;
  setup.contentDir = OREBOUND_CONTENT_DIR;
  setup.backend.baseURL = "http://127.0.0.1:9";
  if (!Sources::Network::SetUpGame(world, setup, error)) return Fail(error);
  bool loaded = false;
  world.Scenes().LoadSceneAsync("Level1").OnCompleted([&](engine::Scene* scene) {
    loaded = scene != nullptr;
    if (scene) world.Scenes().SetActiveScene(scene);
  });
  // Loading finishes through the callback while the world steps, so it gets up to 20 steps, a
  // third of a second of game time. A null scene leaves the flag false and ends in the failure
  // below.
  for (int i = 0; i < 20 && !loaded; ++i) world.Step(kFrame);
  if (!loaded) return Fail("the level did not load");

  const Vector3 spawn{0.0f, 0.0f, -6.0f};
  std::vector<Mover> movers;
  for (int i = 0; i < 2; ++i) {
    engine::SceneObject* object =
        world.CreateFrom(Sources::kPlayerTemplate, spawn + Vector3{2.0f * static_cast<float>(i), 0.0f, 0.0f},
                         engine::IdentityRotation());
    if (!object) return Fail("no player template");
    auto* player = object->Get<Sources::Player>();
    player->UserName = i == 0 ? "Ada" : "Player4821";
    player->health = object->Get<Sources::Health>();
    player->health->BaseHealth = 100;
    // The first player gets 70 of 100 and the second 100 of 100, so one HUD shows a partial value
    // and the other a full one.
    player->health->CurrentHealth.Set(70 + 30 * i);
    engine::SceneObject* hud = world.CreateFrom(Sources::kPlayerHudTemplate);
    if (!hud) return Fail("no HUD template");
    hud->Get<Sources::HudController>()->Init(player);
    // Both players share radius, speed and phase, so they circle in step and stay 2 units apart.
    movers.push_back({object, object->transform.Position(), 1.0f, 0.7f, 0.0f});
  }
  // The real monster templates, placed by hand: no session runs them, so they stand where put.
  const char* kinds[] = {Sources::Monster::kMeleTemplate, Sources::Monster::kRangeMonsterTemplate,
                         Sources::Monster::kJumperMonsterTemplate};
  for (int i = 0; i < kMonsters; ++i) {
    engine::SceneObject* monster = world.CreateFrom(kinds[i % 3]);
    if (!monster) return Fail(std::string("no monster template ") + kinds[i % 3]);
    engine::SceneObject& o = *monster;
    // 37 and 61 have no factor in common with 100, so each product modulo 100 takes every value
    // from 0 to 99 once. This scatters the centres over -14 to 13.72 without a random source:
    // monster 1 gets x = -14 + 28 * 0.37 = -3.64 and z = 3.08.
    const Vector3 centre{-14.0f + 28.0f * static_cast<float>((i * 37) % 100) / 100.0f, 0.0f,
                         -14.0f + 28.0f * static_cast<float>((i * 61) % 100) / 100.0f};
    // Speeds run from 0.5 to 1.49 and the phases differ, so the monsters do not move in unison.
    movers.push_back({&o, centre, 1.5f, 0.5f + 0.01f * static_cast<float>(i), static_cast<float>(i)});
  }
  for (int i = 0; i < kBullets; ++i) {
    engine::SceneObject& o = world.CreateObject("Bullet");
    Sources::AddMeshLook(o, "Bullet");
    const float f = static_cast<float>(i);
    // Radii run from 3 to 11.7 and phases from 0 to 5.8 radians, just under a full turn. With one
    // common speed the bullets keep their spiral formation as it turns about the spawn point.
    movers.push_back({&o, spawn, 3.0f + 0.3f * f, 3.0f, 0.2f * f});
  }
  engine::SceneObject& death = world.CreateObject("Death");
  death.transform.SetPosition(spawn + Vector3{4.0f, 0.0f, 3.0f});
  engine::ParticleBurst& burst = Sources::AddBurstLook(death, "Monsters/Death");

  render::WindowOptions windowOptions;
  // Waiting for the display's refresh would limit the frame rate and hide the cost of the
  // renderer.
  windowOptions.vsync = false;
  windowOptions.resizable = false;
  auto window = render::Window::Open(windowOptions, error);
  if (!window) return Fail(error);
  if (auto* level = world.FindFirst<Sources::LevelManager>())
    level->cameraObject->transform.SetPosition(spawn + level->cameraOffset);

  // These first frames are drawn but not recorded, which keeps one-time start-up costs out of the
  // figures. A default run draws 630 frames and counts 600.
  const int warmUp = 30;
  std::vector<double> times;
  int drawCalls = 0, instances = 0;
  for (int frame = 0; frame < warmUp + frames; ++frame) {
    const float t = static_cast<float>(frame * kFrame);
    for (const Mover& m : movers) {
      const float a = m.phase + t * m.speed;
      // Computed from the centre each time rather than added to the last position, so anything the
      // step did to the object does not build up.
      m.object->transform.SetPosition(m.centre + Vector3{std::cos(a) * m.radius, 0.0f, std::sin(a) * m.radius});
      // Under the usual rotation about Y, the negated angle turns +Z to (-sin a, 0, cos a), the
      // direction of travel.
      m.object->transform.SetRotation(engine::EulerDegrees(0.0f, glm::degrees(-a), 0.0f));
    }
    // Restarted whenever it ends, so the measured frames keep including particles.
    if (!burst.Playing()) burst.Play();
    world.Step(kFrame);
    if (!window->PollEvents(world)) return Fail("the window was closed");
    window->DrawFrame(world);
    if (frame >= warmUp) {
      times.push_back(window->Stats().frameMs);
      // Overwritten every frame: the printed counts, and the limit checked at the end, are those
      // of the last frame.
      drawCalls = window->Stats().drawCalls;
      instances = window->Stats().instances;
    }
  }

  if (!screenshot.empty() && !window->WriteScreenshot(screenshot, error)) return Fail(error);

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  const double median = sorted[sorted.size() / 2];
  // With 600 frames this is index 570, leaving 29 slower samples above it.
  const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
  std::printf("bench_render: %dx%d, %d frames, %d monsters (templates), %d bullets, 2 players with HUDs%s\n",
              window->Width(), window->Height(), frames, kMonsters, kBullets, xvfb ? ", own Xvfb (software GL)" : "");
  std::printf("  frame ms: mean %.2f  median %.2f  p95 %.2f  max %.2f   (target: mean <= %.2f)\n", mean, median, p95,
              sorted.back(), targetMs);
  std::printf("  draw calls per frame: %d   instances: %d\n", drawCalls, instances);
  // One call per kind of mesh in each of the two passes, one for the lines: never per object.
  if (drawCalls > 11) return Fail("draw calls grow with the objects: " + std::to_string(drawCalls));
  // Only the mean is held to the target; the median, p95 and maximum are printed for information.
  // The check comes after the printing, so a failed run still shows its figures.
  if (mean > targetMs) return Fail("mean frame time over the target");
  return 0;
}
