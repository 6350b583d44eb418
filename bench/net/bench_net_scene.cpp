// The state stream of a reference scene to one client, over the loopback transport at the runner's
// default settings: 2 players, 60 monsters moving every tick, 20 bullets in flight; and the same
// scene idle. Not a Google Benchmark: it steps a host and a client for a stretch of simulated time
// and prints the bytes per second the host sent to the client beside the snapshots per second they
// carried, and those of the client's input stream (a joystick direction every tick) back. The byte
// budget (RunnerSettings::maxStateBytesPerSecond) skips snapshots when a stream is over it, so a
// row whose rate it lowered says so, and each reference row is also run without the budget to show
// what the full rate costs. Target: the moving scene at the full 30 snapshots a second within
// 96 kbit/s at 100 ms one way. The same runs over UdpTransport on 127.0.0.1 step the worlds in
// real time, one frame every 1/60 s.
//
// Then the real game's stream: the busy scene of bench_match (the real templates, 2 players walking
// and shooting, 100 monsters of the three kinds chasing them on the largest level, every one killed
// replaced), host and client matched by the
// session service, the client's link to it at 0, 50 and 100 ms one way. Each row shows what the
// client received (wire kbit/s: snapshots, remote calls, acknowledgements and the service's framing)
// beside the host's snapshot kbit/s and rate, with the default budget and without it, and what a
// monster and a player cost per snapshot. Same target, same exit status.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.h"
#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/time.h"
#include "engine/transform.h"
#include "engine/world.h"
#include "match/game_match.h"
#include "net/loopback_transport.h"
#include "net/movers.h"
#include "net/replicated.h"
#include "net/runner.h"
#include "net/udp_transport.h"

namespace {

// What the game's objects replicate, field for field.
class PlayerState : public net::NetComponent {
 public:
  net::Replicated<engine::Vector3> Position{this};
  net::Replicated<engine::Vector3> Velocity{this};
  net::Replicated<engine::Vector3> MovementDirection{this};
  net::Replicated<engine::Quaternion> Rotation{this};
  net::Replicated<int32_t> Health{this, 100};
  net::Replicated<net::TickCountdown> ShootTimer{this};
};

class MonsterState : public net::NetComponent {
 public:
  net::Replicated<engine::Vector3> Position{this};
  net::Replicated<engine::Quaternion> Rotation{this};
  net::Replicated<int8_t> State{this};
  net::Replicated<int32_t> Health{this, 100};
  net::Replicated<net::TickCountdown> DestroyTimer{this};
};

// A candidate leaner monster: the position on the floor in whole centimetres and the heading in
// whole degrees, instead of a 3D position and a rotation in thousandths.
class LeanMonsterState : public net::NetComponent {
 public:
  net::Replicated<int32_t> X{this};
  net::Replicated<int32_t> Z{this};
  net::Replicated<int32_t> Heading{this};
  net::Replicated<int8_t> State{this};
  net::Replicated<int32_t> Health{this, 100};
  net::Replicated<net::TickCountdown> DestroyTimer{this};
};

class BulletState : public net::NetComponent {
 public:
  net::Replicated<engine::Vector3> Position{this};
  net::Replicated<engine::Quaternion> Rotation{this};
  net::Replicated<engine::Vector3> HitPoint{this};
  net::Replicated<bool> Destroyed{this};
  net::Replicated<net::TickCountdown> LifeTimer{this};
};

template <class T>
void Register(engine::World& w, const char* name) {
  w.RegisterTemplate(name, [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<T>();
  });
}

struct JoystickInput {
  float x = 0.0f, z = 0.0f;
};

struct Joystick : net::SessionCallbacks {
  void OnInput(net::SessionRunner& runner, net::NetworkInput& input) override {
    const float a = static_cast<float>(runner.Tick()) * 0.01f;
    input.Set(JoystickInput{std::cos(a), std::sin(a)});
  }
};

struct Peer {
  Joystick joystick;  // a callback target of the runner: outlives the world
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::World> world;
  net::SessionRunner* runner = nullptr;
};

// The runner's default budget, or none.
constexpr double kDefaultBudget = -1.0;

std::unique_ptr<Peer> MakePeer(const char* name, std::shared_ptr<net::Transport> transport, net::SessionMode mode,
                               std::string address = {}, double budget = kDefaultBudget) {
  auto p = std::make_unique<Peer>();
  p->world = bench_net::MakeWorld(name, p->clock);
  engine::WorldScope scope(*p->world);
  Register<PlayerState>(*p->world, "Player");
  Register<MonsterState>(*p->world, "Monster");
  Register<LeanMonsterState>(*p->world, "LeanMonster");
  Register<BulletState>(*p->world, "Bullet");
  p->runner = &bench_net::StartRunner(*p->world, mode, std::move(transport), std::move(address),
                                      [&](net::SessionRunner& r) {
                                        if (budget != kDefaultBudget) r.Settings().maxStateBytesPerSecond = budget;
                                        if (mode != net::SessionMode::Client) return;
                                        r.SetProvideInput(true);
                                        r.AddCallbackTarget(&p->joystick);
                                      });
  return p;
}

struct Figures {
  double bytesPerSecond;
  double snapshotBytesPerSecond;
  double snapshotsPerSecond;
  double inputBytesPerSecond;
};

// The reference scene's monsters: how many, whether they replicate the lean layout, and whether
// those farther than `nearRadius` from the client's player change their replicated state only
// every `farEvery` snapshot intervals (what interest by distance would send).
struct Shape {
  int monsters = 60;
  bool lean = false;
  int farEvery = 1;
  float nearRadius = 15.0f;
};

// Steps the scene through `step`, which advances both peers by one frame of 1/60 s.
Figures Measure(Peer* host, Peer* client, const std::function<void()>& step, bool moving, Shape shape = {}) {
  const double dt = 1.0 / 60.0;
  for (int i = 0; i < 60; ++i) step();

  engine::World& hw = *host->world;
  std::vector<PlayerState*> players;
  std::vector<MonsterState*> monsters;
  std::vector<LeanMonsterState*> lean;
  std::vector<engine::Vector3> leanPositions;
  std::vector<engine::Vector3> monsterPositions;  // where each monster is, sent or not
  std::vector<net::NetObject*> bullets;
  {
    engine::WorldScope scope(hw);
    for (int i = 0; i < 2; ++i)
      players.push_back(host->runner->Spawn("Player", {}, engine::IdentityRotation(), net::PlayerSlot(i))
                            ->Owner()
                            .Get<PlayerState>());
    for (int i = 0; i < shape.monsters; ++i) {
      const engine::Vector3 at{float(i % 10) * 4.0f - 20.0f, 0.0f, float(i / 10) * 4.0f - 12.0f};
      if (shape.lean) {
        lean.push_back(host->runner->Spawn("LeanMonster")->Owner().Get<LeanMonsterState>());
        leanPositions.push_back(at);
        continue;
      }
      auto* m = host->runner->Spawn("Monster")->Owner().Get<MonsterState>();
      m->Position = at;
      monsters.push_back(m);
      monsterPositions.push_back(at);
    }
  }
  engine::Random& rnd = hw.Random();
  int tick = 0;
  auto simulate = [&] {
    ++tick;
    const float t = tick * float(dt);
    if (!moving) return;
    for (size_t i = 0; i < players.size(); ++i) {
      const float a = t * 0.5f + float(i);
      const engine::Vector3 dir{std::cos(a), 0.0f, std::sin(a)};
      players[i]->MovementDirection = dir;
      players[i]->Velocity = dir * 6.0f;
      players[i]->Position = players[i]->Position.Get() + dir * (6.0f * float(dt));
      players[i]->Rotation = engine::LookRotation(dir);
    }
    const engine::Vector3 viewer = players[1]->Position.Get();
    const int farTicks = shape.farEvery * net::RunnerSettings{}.snapshotInterval;
    auto due = [&](const engine::Vector3& at) {
      return shape.farEvery <= 1 || tick % farTicks == 0 || glm::length(at - viewer) <= shape.nearRadius;
    };
    // Monsters walk at 3.5 m/s, turning slowly toward a wandering heading.
    for (size_t i = 0; i < monsters.size(); ++i) {
      const float a = t * 0.3f + float(i) * 0.7f;
      const engine::Vector3 dir{std::cos(a), 0.0f, std::sin(a)};
      if (shape.farEvery <= 1) {
        monsters[i]->Position = monsters[i]->Position.Get() + dir * (3.5f * float(dt));
      } else {
        monsterPositions[i] += dir * (3.5f * float(dt));
        if (!due(monsterPositions[i])) continue;
        monsters[i]->Position = monsterPositions[i];
      }
      monsters[i]->Rotation = engine::LookRotation(dir);
      monsters[i]->State = 1;
    }
    for (size_t i = 0; i < lean.size(); ++i) {
      const float a = t * 0.3f + float(i) * 0.7f;
      const engine::Vector3 dir{std::cos(a), 0.0f, std::sin(a)};
      leanPositions[i] += dir * (3.5f * float(dt));
      if (!due(leanPositions[i])) continue;
      lean[i]->X = static_cast<int32_t>(std::lround(leanPositions[i].x * 100.0f));
      lean[i]->Z = static_cast<int32_t>(std::lround(leanPositions[i].z * 100.0f));
      lean[i]->Heading = static_cast<int32_t>(std::lround(std::atan2(dir.x, dir.z) * 57.29578f));
      lean[i]->State = 1;
    }
    // 20 bullets in flight at 25 m/s, each replaced after 1 s.
    if (tick % 3 == 0) {
      engine::WorldScope scope(hw);
      if (bullets.size() >= 20) {
        host->runner->Despawn(bullets.front());
        bullets.erase(bullets.begin());
      }
      bullets.push_back(host->runner->Spawn("Bullet"));
      auto* b = bullets.back()->Owner().Get<BulletState>();
      b->Position = players[size_t(tick / 3) % 2]->Position.Get();
      b->Rotation = engine::LookRotation({rnd.Range(-1.0f, 1.0f), 0.0f, 1.0f});
    }
    for (net::NetObject* o : bullets) {
      auto* b = o->Owner().Get<BulletState>();
      b->Position = b->Position.Get() + (b->Rotation.Get() * engine::axis::Forward) * (25.0f * float(dt));
    }
  };
  for (int i = 0; i < 120; ++i) {
    simulate();
    step();
  }
  const auto before = host->runner->ConnectionStats(net::PlayerSlot(1));
  const auto upBefore = client->runner->ConnectionStats();
  const auto snapBefore = host->runner->Stats();
  const int frames = 600;
  for (int i = 0; i < frames; ++i) {
    simulate();
    step();
  }
  const auto after = host->runner->ConnectionStats(net::PlayerSlot(1));
  const auto upAfter = client->runner->ConnectionStats();
  const auto snapAfter = host->runner->Stats();
  const double seconds = frames * dt;
  if (client->runner->ObjectCount() != host->runner->ObjectCount())
    std::printf("warning: client holds %zu objects, host %zu\n", client->runner->ObjectCount(),
                host->runner->ObjectCount());
  return {double(after.bytesSent - before.bytesSent) / seconds,
          double(snapAfter.snapshotBytesSent - snapBefore.snapshotBytesSent) / seconds,
          double(snapAfter.snapshotsSent - snapBefore.snapshotsSent) / seconds,
          double(upAfter.bytesSent - upBefore.bytesSent) / seconds};
}

Figures Run(bool moving, double latency, double budget = kDefaultBudget, Shape shape = {}) {
  auto netClock = std::make_shared<engine::ManualClock>();
  net::LoopbackNetwork network(42, [netClock] { return netClock->Now(); });
  network.SetLinkSettings({.latency = latency, .jitter = latency * 0.2});
  auto host = MakePeer("host", network.CreateTransport("host"), net::SessionMode::Host, {}, budget);
  auto client = MakePeer("client", network.CreateTransport("client"), net::SessionMode::Client);
  const double dt = 1.0 / 60.0;
  return Measure(
      host.get(), client.get(),
      [&] {
        netClock->Advance(dt);
        host->world->Step(dt);
        client->world->Step(dt);
      },
      moving, shape);
}

Figures RunUdp(bool moving) {
  auto hostTransport = std::make_shared<net::UdpTransport>();
  auto host = MakePeer("host", hostTransport, net::SessionMode::Host, "127.0.0.1:0");
  const std::string address = "127.0.0.1:" + std::to_string(hostTransport->Port());
  auto client = MakePeer("client", std::make_shared<net::UdpTransport>(), net::SessionMode::Client, address);
  const auto frame = std::chrono::duration<double>(1.0 / 60.0);
  const auto start = std::chrono::steady_clock::now();
  int frames = 0;
  return Measure(
      host.get(), client.get(),
      [&] {
        ++frames;
        std::this_thread::sleep_until(start +
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(frame * frames));
        host->world->Step(frame.count());
        client->world->Step(frame.count());
      },
      moving);
}

// --- The real game's stream

struct GameFigures {
  double clientWireBytesPerSecond;
  double snapshotBytesPerSecond;
  double snapshotsPerSecond;
  double inputBytesPerSecond;
  int monstersHost;
  int monstersClient;
  size_t objects;
  // Of the monsters' transforms sampled every snapshot interval on the host: the share whose
  // ground position, height and rotation changed since the last sample.
  double groundChanged, heightChanged, rotationChanged;
  std::string failure;
};

// The monsters' replicated transforms on the host, in tick order.
std::vector<net::SyncedTransform*> MonsterTransforms(bench::GameMatch& match) {
  engine::WorldScope scope(*match.Host().world);
  std::vector<net::SyncedTransform*> out;
  for (net::NetObject* o : match.HostRunner()->Objects())
    if (o->Owner().Get<Sources::Monster::MonsterController>())
      if (auto* t = o->Owner().Get<net::SyncedTransform>()) out.push_back(t);
  return out;
}

constexpr int kGameMonsters = 100;

GameFigures RunGameScene(double latency, double budget, int monsters);

GameFigures RunGame(double latency, double budget, int monsters) {
  try {
    return RunGameScene(latency, budget, monsters);
  } catch (const std::exception& e) {
    GameFigures f{};
    f.failure = e.what();
    return f;
  }
}

GameFigures RunGameScene(double latency, double budget, int monsters) {
  bench::GameMatchOptions options;
  options.level = bench::LargestLevel(OREBOUND_CONTENT_DIR);
  options.playerHealth = 1'000'000'000;
  options.clientLatency = latency;
  options.quietSpawners = true;
  options.tag = "stream";
  bench::GameMatch match(options);
  if (budget != kDefaultBudget) match.HostRunner()->Settings().maxStateBytesPerSecond = budget;
  for (int i = 0; i < 300; ++i) match.Frame();
  GameFigures f{};
  if (monsters > 0 && match.SpawnMonsters(monsters, 8.0f, 45.0f, 7) != monsters) f.failure = "monsters not spawned";
  // The players shoot: the host replaces every monster killed, so the count holds.
  uint64_t seed = 7;
  match.OnHostUpdate([&] {
    const int alive = bench::GameMatch::MonsterCount(match.Host());
    if (!f.failure.empty() || alive >= monsters) return;
    try {
      match.SpawnMonsters(monsters - alive, 8.0f, 45.0f, ++seed);
    } catch (const std::exception& e) {
      f.failure = e.what();
    }
  });
  // The spawns' first full states, then the chase.
  for (int i = 0; i < 240; ++i) match.Frame();
  net::SessionRunner* host = match.HostRunner();
  net::SessionRunner* client = match.ClientRunner();
  const auto down0 = client->ConnectionStats();
  const auto snap0 = host->Stats();
  const int frames = 600;
  const auto transforms = MonsterTransforms(match);
  std::vector<std::pair<engine::Vector3, engine::Quaternion>> last;
  for (auto* t : transforms) last.emplace_back(t->Position(), t->Rotation());
  double samples = 0, ground = 0, height = 0, rotation = 0;
  for (int i = 0; i < frames; ++i) {
    match.Frame();
    if (i % host->Settings().snapshotInterval != 0) continue;
    for (size_t k = 0; k < transforms.size(); ++k) {
      const engine::Vector3 p = transforms[k]->Position();
      const engine::Quaternion q = transforms[k]->Rotation();
      samples += 1;
      ground += (p.x != last[k].first.x || p.z != last[k].first.z) ? 1 : 0;
      height += p.y != last[k].first.y ? 1 : 0;
      rotation += q != last[k].second ? 1 : 0;
      last[k] = {p, q};
    }
  }
  if (samples > 0) {
    f.groundChanged = ground / samples;
    f.heightChanged = height / samples;
    f.rotationChanged = rotation / samples;
  }
  const auto down1 = client->ConnectionStats();
  const auto snap1 = host->Stats();
  const double seconds = frames / 60.0;
  f.clientWireBytesPerSecond = double(down1.bytesReceived - down0.bytesReceived) / seconds;
  f.snapshotBytesPerSecond = double(snap1.snapshotBytesSent - snap0.snapshotBytesSent) / seconds;
  f.snapshotsPerSecond = double(snap1.snapshotsSent - snap0.snapshotsSent) / seconds;
  f.inputBytesPerSecond = double(down1.bytesSent - down0.bytesSent) / seconds;
  f.monstersHost = bench::GameMatch::MonsterCount(match.Host());
  f.monstersClient = bench::GameMatch::MonsterCount(match.Client());
  f.objects = host->ObjectCount();
  if (f.failure.empty() && !match.StillInGame()) f.failure = "the match left INGAME";
  // A monster killed in the last frames may not be replaced yet (or not yet on the client).
  if (f.failure.empty() && (f.monstersHost < monsters * 95 / 100 || f.monstersClient < monsters * 90 / 100))
    f.failure =
        "monsters alive: host " + std::to_string(f.monstersHost) + ", client " + std::to_string(f.monstersClient);
  return f;
}

}  // namespace

int main() {
  const net::RunnerSettings defaults;
  const double fullRate = defaults.tickRate / static_cast<double>(defaults.snapshotInterval);
  const double idleRate = defaults.tickRate / static_cast<double>(defaults.idleSnapshotInterval);
  std::printf(
      "state stream to one client (2 players, 60 monsters, 20 bullets; default runner settings:\n"
      "  a snapshot every %d ticks at %d Hz = %.0f/s, an idle one every %d ticks = %.0f/s, budget %.0f B/s "
      "= %.0f kbit/s of snapshots)\n",
      defaults.snapshotInterval, defaults.tickRate, fullRate, defaults.idleSnapshotInterval, idleRate,
      defaults.maxStateBytesPerSecond, defaults.maxStateBytesPerSecond * 8 / 1000);
  std::printf("%-30s %12s %12s %10s %12s  %s\n", "scene", "kbit/s wire", "kbit/s snap", "snaps/s", "kbit/s input",
              "rate");
  bool ok = true;
  auto row = [&](const char* name, const Figures& f, double expectedRate, bool budgeted) {
    const double kbit = f.bytesPerSecond * 8 / 1000;
    // The budget lowered the rate when fewer snapshots went than the scene's changes call for.
    const bool lowered = f.snapshotsPerSecond < expectedRate * 0.97;
    std::printf("%-30s %12.1f %12.1f %10.1f %12.1f  %s\n", name, kbit, f.snapshotBytesPerSecond * 8 / 1000,
                f.snapshotsPerSecond, f.inputBytesPerSecond * 8 / 1000,
                !lowered   ? "full"
                : budgeted ? "LOWERED by the byte budget"
                           : "below full");
    return std::pair{kbit, lowered};
  };
  for (double latency : {0.0, 0.05, 0.1}) {
    for (bool moving : {true, false}) {
      char name[64];
      std::snprintf(name, sizeof name, "%s, %3.0f ms one way", moving ? "reference" : "idle", latency * 1000);
      const auto [kbit, lowered] = row(name, Run(moving, latency), moving ? fullRate : idleRate, true);
      if (moving) {
        std::snprintf(name, sizeof name, "  the same without budget");
        row(name, Run(moving, latency, 0.0), fullRate, false);
      }
      const double limit = moving ? 96.0 : 2.0;
      if (kbit > limit) {
        std::printf("  above the %.0f kbit/s target\n", limit);
        ok = false;
      }
      if (moving && latency >= 0.1 && lowered) {
        std::printf("  below the target: the full %.0f snapshots a second\n", fullRate);
        ok = false;
      }
    }
  }
  for (bool moving : {true, false})
    row(moving ? "reference, UDP 127.0.0.1" : "idle, UDP 127.0.0.1", RunUdp(moving), moving ? fullRate : idleRate,
        true);

  std::printf(
      "\nthe game's stream to one client: %s, 2 players walking and shooting, %d monsters (1/3 each kind, killed ones replaced) chasing them,\n"
      "  the level's spawners off, players' health 1e9 so the match stays in play; the client's link to the session "
      "service at the given\n"
      "  one-way latency; target %.0f snapshots/s within 96 kbit/s at 100 ms\n",
      "the largest level", kGameMonsters, fullRate);
  std::printf("%-34s %12s %12s %10s %12s  %s\n", "scene", "kbit/s recv", "kbit/s snap", "snaps/s", "kbit/s input",
              "rate");
  auto gameRow = [&](const std::string& name, const GameFigures& f, bool budgeted) {
    const double kbit = f.clientWireBytesPerSecond * 8 / 1000;
    const bool lowered = f.snapshotsPerSecond < fullRate * 0.97;
    std::printf("%-34s %12.1f %12.1f %10.1f %12.1f  %s\n", name.c_str(), kbit, f.snapshotBytesPerSecond * 8 / 1000,
                f.snapshotsPerSecond, f.inputBytesPerSecond * 8 / 1000,
                !lowered   ? "full"
                : budgeted ? "LOWERED by the byte budget"
                           : "below full");
    if (f.snapshotsPerSecond > 0)
      std::printf("%-34s %.0f B a snapshot, %zu objects on the host\n", "",
                  f.snapshotBytesPerSecond / f.snapshotsPerSecond, f.objects);
    if (f.monstersHost > 0)
      std::printf(
          "%-34s a monster per snapshot interval: ground position changed %.0f%%, height %.0f%%, "
          "rotation %.0f%%\n",
          "", f.groundChanged * 100, f.heightChanged * 100, f.rotationChanged * 100);
    if (!f.failure.empty()) std::printf("  FAILED: %s\n", f.failure.c_str());
    return std::pair{kbit, lowered};
  };
  for (double latency : {0.0, 0.05, 0.1}) {
    char name[64];
    std::snprintf(name, sizeof name, "game, %3.0f ms one way", latency * 1000);
    const GameFigures f = RunGame(latency, kDefaultBudget, kGameMonsters);
    const auto [kbit, lowered] = gameRow(name, f, true);
    const GameFigures free = RunGame(latency, 0.0, kGameMonsters);
    gameRow("  the same without budget", free, false);
    if (!f.failure.empty() || !free.failure.empty()) ok = false;
    if (latency >= 0.1) {
      if (kbit > 96.0) {
        std::printf("  above the 96 kbit/s target\n");
        ok = false;
      }
      if (lowered) {
        std::printf("  below the target: the full %.0f snapshots a second\n", fullRate);
        ok = false;
      }
    }
  }
  {
    const GameFigures none = RunGame(0.1, 0.0, 0);
    gameRow("  no monsters, 100 ms, no budget", none, false);
  }

  // What a leaner monster layout would save, in the reference scene grown to the game's 100
  // monsters (shown, not checked).
  std::printf(
      "\ncandidates: the reference scene with 100 monsters, 100 ms one way, no budget; \"far\": more than 15 m from\n"
      "  the client's player, their state changed only every third snapshot interval\n");
  row("  monsters full (3D mm, quat.)", Run(true, 0.1, 0.0, {.monsters = 100}), fullRate, false);
  row("  monsters ground (cm, degrees)", Run(true, 0.1, 0.0, {.monsters = 100, .lean = true}), fullRate, false);
  row("  full, far ones every 3rd", Run(true, 0.1, 0.0, {.monsters = 100, .farEvery = 3}), fullRate, false);
  row("  ground, far ones every 3rd", Run(true, 0.1, 0.0, {.monsters = 100, .lean = true, .farEvery = 3}), fullRate,
      false);
  return ok ? 0 : 1;
}
