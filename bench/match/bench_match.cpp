// The host's cost of one frame (one tick at 60 Hz) of a match of the real game: a host and a client
// world in one process, matched by the session service over the loopback transport, signed in to an
// in-process backend, each human seat played by the game's autopilot (the bot brain steering the
// local player's joystick) in INGAME. Only the host world's step is timed.
//
// - Two players moving in a quick match: target at most 50 µs a tick.
// - The busy scene: two players and 100 monsters of the three kinds (a third each) chasing them on
//   the level with the largest floor area, spawned by the host through the real templates; the
//   players shoot them (automatic aim), and the host holds the scene: a killed monster is replaced
//   by a new one at once, and when the players' own fire leaves fewer than 50 bullets in flight it
//   fires more through the players' bullet controllers, in random directions. Players get a base
//   health too large for the monsters to empty in the run, so the match stays in play. Run once
//   without skills and once with all eleven on both players; target at most 500 µs a tick for both.
//   The share of the tick spent in navigation queries comes from the host navigation's statistics,
//   that in lag-compensated casts (the bullets' hit rays) from the host runner's.
// - The busy scene with one human and one bot, both on the host (no client): the host's autopilot
//   and the bot's brain running their states, 100 monsters and >= 50 bullets held as above, no
//   skills given (the bot takes those its level-ups earn). Target: median host tick at most 600 µs.
//   The brains' share is timed directly: the bench takes their frame updates over and times each
//   call with a steady clock inside the host's step. Run once more with the bot's brain off (its
//   updates not called) to compare.
//
// After the runs a table shows each target beside what was measured; the program exits 1 when one
// is missed or a scene did not hold (players left INGAME, monsters or bullets short, skills missing).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "game/bot/i_state.h"
#include "game/bot/state_machine.h"
#include "game/combat/bullet.h"
#include "game/combat/combat_stats.h"
#include "game/combat/health.h"
#include "game/mining/ore_vein.h"
#include "game/skills/shot_skills.h"
#include "match/game_match.h"

namespace {

using bench::GameMatch;
using bench::GameMatchOptions;
using bench::kFrame;

struct Outcome {
  bool ran = false;
  std::string failure;  // the scene did not hold
  double meanMicros = 0.0;
  double medianMicros = 0.0;
  double p99Micros = 0.0;
  double navShare = 0.0;
  double pathQueriesPerTick = 0.0;
  double sampleQueriesPerTick = 0.0;
  double movedPerSecond = 0.0;
  int monstersHost = 0;
  int monstersClient = 0;
  // The busy scenes.
  int skillsPerPlayer = 0;
  double castShare = 0.0;
  double castsPerTick = 0.0;
  double castMicros = 0.0;  // mean of one cast
  int bulletsInFlightMin = 0;
  double bulletsInFlightMean = 0.0;
  double bulletObjectsMean = 0.0;       // in flight, and exploded ones still waiting for their life to end
  double playerBulletsPerSecond = 0.0;  // the players' fire, skills' extra bullets included
  double extraBulletsPerSecond = 0.0;   // fired by the scene to hold the count
  int monstersMin = 0;
  long long kills = 0;
  long long hits = 0;
  long long deathBombs = 0;
  double deathBombShare = 0.0;  // estimated: count × the mean cost of one such overlap in the scene
  long long damageTaken = 0;
  // The scene with a bot.
  bool withBot = false;
  bool botBrainOn = true;
  double botBrainMicros = 0.0;  // mean per tick
  double botBrainP99Micros = 0.0;
  double botBrainMaxMicros = 0.0;
  double botBrainShare = 0.0;
  double autopilotMicros = 0.0;
  double autopilotMaxMicros = 0.0;
  double autopilotShare = 0.0;
  double botMovedPerSecond = 0.0;
  std::string botStates;  // share of the ticks each state was current
  int stateChanges = 0;
  int minersPlanted = 0;
  int veins = 0;
  int ingotsWaiting = 0;
};

Outcome g_twoPlayers;
Outcome g_busyPlain;
Outcome g_busySkills;
Outcome g_busyBot;
Outcome g_busyBotBrainOff;

constexpr int kBusyMonsters = 100;
constexpr int kBusyBullets = 50;
constexpr int kBusyPlayerHealth = 1'000'000'000;
constexpr int kBusyTicks = 3600;
// Extra bullets the scene fires in one frame at most, so a dip is refilled over a few frames.
constexpr int kExtraBulletsPerFrame = 8;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Runs on the host inside its step: holds the monsters at 100 and the bullets in flight at 50 or
// more, and keeps the bullets it has seen spawned.
class BusyKeeper {
 public:
  BusyKeeper(GameMatch& match, uint64_t seed) : _match(match), _random(seed), _monsterSeed(seed * 1000) {
    for (Sources::BulletController* c : match.HostBulletControllers()) _controllers.emplace_back(c);
    _update = &match.OnHostUpdate([this] { Update(); });
    for (const auto& c : _controllers)
      c->onBulletSpawn.AddOwned(_update.Get(), [this](Sources::Bullet* b) {
        _bullets.emplace_back(b);
        ++spawned;
        if (_firing) ++extra;
      });
  }
  ~BusyKeeper() {
    if (!_update) return;
    _update->run = {};
    for (const auto& c : _controllers)
      if (c) c->onBulletSpawn.RemoveAll(_update.Get());
  }
  BusyKeeper(const BusyKeeper&) = delete;
  BusyKeeper& operator=(const BusyKeeper&) = delete;

  // Bullets alive and not exploded; drops the despawned ones from the list.
  int InFlight() {
    std::erase_if(_bullets, [](const engine::Ref<Sources::Bullet>& b) { return !b; });
    int n = 0;
    for (const auto& b : _bullets)
      if (!b->IsDestroyed()) ++n;
    return n;
  }
  int Objects() const { return static_cast<int>(_bullets.size()); }

  long long spawned = 0;  // every bullet the host spawned
  long long extra = 0;    // of which the scene fired
  long long monstersAdded = 0;
  std::string failure;

 private:
  void Update() {
    if (!failure.empty()) return;
    const int alive = GameMatch::MonsterCount(_match.Host());
    if (alive < kBusyMonsters) {
      try {
        monstersAdded += _match.SpawnMonsters(kBusyMonsters - alive, 8.0f, 45.0f, ++_monsterSeed);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (_controllers.empty()) return;
    _firing = true;
    for (int fired = 0, inFlight = InFlight(); inFlight < kBusyBullets && fired < kExtraBulletsPerFrame;
         ++fired, ++inFlight) {
      Sources::BulletController* c = _controllers[_next++ % _controllers.size()].Get();
      const float angle = _random.Range(0.0f, 6.2831853f);
      if (!c || !c->Fire(c->GetInParent<Sources::Player>(), {std::cos(angle), 0.0f, std::sin(angle)})) {
        failure = "the host's bullet controller fired no bullet";
        break;
      }
    }
    _firing = false;
  }

  GameMatch& _match;
  engine::Random _random;
  uint64_t _monsterSeed;
  std::vector<engine::Ref<Sources::BulletController>> _controllers;
  engine::Ref<bench::HostUpdate> _update;
  std::vector<engine::Ref<Sources::Bullet>> _bullets;
  size_t _next = 0;
  bool _firing = false;
};

// Takes the host's brains' frame updates over (the components disabled, so the world skips them) and
// calls them from inside the host's step, each call timed with a steady clock. Off: the bot's
// brain is not called at all (the autopilot still is).
class BrainClock {
 public:
  BrainClock(GameMatch& match, bool botBrainOn) : _botBrainOn(botBrainOn) {
    for (Bot::BotController* brain : match.HostBotBrains()) _bots.emplace_back(brain);
    _autopilot = match.HostAutopilot();
    for (const auto& b : _bots) b->SetEnabled(false);
    if (_autopilot) _autopilot->SetEnabled(false);
    _update = &match.OnHostUpdate([this] { Update(); });
  }
  ~BrainClock() {
    if (_update) _update->run = {};
  }
  BrainClock(const BrainClock&) = delete;
  BrainClock& operator=(const BrainClock&) = delete;

  bool HasBot() const { return !_bots.empty() && _bots.front(); }
  Bot::BotController* FirstBot() const { return _bots.empty() ? nullptr : _bots.front().Get(); }

  std::vector<double> botSeconds, autopilotSeconds;  // per frame, while recording
  bool recording = false;

 private:
  static double Timed(Bot::BotController* brain) {
    if (!brain) return 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    brain->OnUpdate();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
  }
  void Update() {
    double bot = 0.0;
    if (_botBrainOn)
      for (const auto& b : _bots) bot += Timed(b.Get());
    const double autopilot = Timed(_autopilot.Get());
    if (!recording) return;
    botSeconds.push_back(bot);
    autopilotSeconds.push_back(autopilot);
  }

  bool _botBrainOn;
  std::vector<engine::Ref<Bot::BotController>> _bots;
  engine::Ref<Bot::BotController> _autopilot;
  engine::Ref<bench::HostUpdate> _update;
};

// What the players' combat counts and death bombs add up to on the host.
struct Combat {
  long long kills = 0, hits = 0, deathBombs = 0;
};
Combat CombatTotals(GameMatch& match) {
  engine::WorldScope scope(*match.Host().world);
  Combat c;
  for (const auto& player : Sources::PlayerManager::AllPlayers()) {
    if (!player) continue;
    if (auto* stats = player->Owner().Get<Sources::CombatStats>()) {
      c.kills += stats->kills;
      c.hits += stats->hits;
    }
    if (auto* bomb = player->Owner().GetInChildren<Sources::Skill::DeathBombSkill>())
      c.deathBombs += bomb->ExplosionCount.Get();
  }
  return c;
}

// The mean cost (seconds) of one death bomb's overlap in the scene as it stands: the same query at
// every living monster's position on the host.
double DeathBombOverlapSeconds(GameMatch& match) {
  engine::World& w = *match.Host().world;
  engine::WorldScope scope(w);
  auto* game = Sources::GameManager::Instance();
  if (!game) return 0.0;
  std::vector<engine::Vector3> at;
  for (const auto& monster : game->Monsters())
    if (monster) at.push_back(monster->GetTransform().Position());
  if (at.empty()) return 0.0;
  std::array<engine::Collider*, Sources::Skill::DeathBombSkill::kMaxColliders> found{};
  const int rounds = 20;
  int sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const engine::Vector3& p : at)
      sink += w.Physics().OverlapSphere(p, Sources::Skill::DeathBombSkill::kRadius, found,
                                        engine::MaskOf(engine::layers::Monster));
  const auto t1 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double>(t1 - t0).count() / static_cast<double>(rounds * at.size());
}

// Times the host's frames; fills `out` with what the scene did meanwhile.
void Measure(benchmark::State& state, GameMatch& match, Outcome& out, BusyKeeper* keeper = nullptr,
             BrainClock* brains = nullptr) {
  engine::Navigation& nav = match.Host().world->Navigation();
  net::SessionRunner& runner = *match.HostRunner();
  nav.ResetStats();
  nav.SetQueryTiming(true);
  runner.SetCastTiming(true);
  const net::RunnerStats castsBefore = runner.Stats();
  const long long spawnedBefore = keeper ? keeper->spawned : 0;
  const long long extraBefore = keeper ? keeper->extra : 0;
  std::vector<double> times;
  std::vector<int> inFlight, objects, monsters;
  double moved = 0.0;
  engine::Vector3 last = match.PlayerPositions();
  Bot::BotController* bot = brains ? brains->FirstBot() : nullptr;
  double botMoved = 0.0;
  engine::Vector3 botLast = bot ? bot->Position() : engine::Vector3{0.0f};
  std::map<std::string, int> stateTicks;
  const Sources::Bot::IState* lastState = nullptr;
  if (brains) brains->recording = true;
  for (auto _ : state) {
    const double t = match.Frame();
    state.SetIterationTime(t);
    times.push_back(t);
    const engine::Vector3 now = match.PlayerPositions();
    moved += glm::length(now - last);
    last = now;
    if (keeper) {
      inFlight.push_back(keeper->InFlight());
      objects.push_back(keeper->Objects());
      monsters.push_back(GameMatch::MonsterCount(match.Host()));
    }
    if (bot) {
      const engine::Vector3 p = bot->Position();
      botMoved += glm::length(p - botLast);
      botLast = p;
      const Sources::Bot::IState* current = bot->stateMachine ? bot->stateMachine->CurrentState() : nullptr;
      ++stateTicks[current ? std::string(current->TypeName()) : std::string("none")];
      if (current != lastState) ++out.stateChanges;
      lastState = current;
    }
  }
  if (brains) brains->recording = false;
  nav.SetQueryTiming(false);
  runner.SetCastTiming(false);
  const double ticks = static_cast<double>(times.size());
  const double seconds = ticks * kFrame;
  const double total = std::accumulate(times.begin(), times.end(), 0.0);
  out.ran = true;
  out.meanMicros = total / ticks * 1e6;
  out.medianMicros = Percentile(times, 0.5) * 1e6;
  out.p99Micros = Percentile(times, 0.99) * 1e6;
  if (brains) {
    auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    auto max = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    out.botBrainMicros = sum(brains->botSeconds) / ticks * 1e6;
    out.botBrainP99Micros = Percentile(brains->botSeconds, 0.99) * 1e6;
    out.botBrainMaxMicros = max(brains->botSeconds) * 1e6;
    out.botBrainShare = total > 0.0 ? sum(brains->botSeconds) / total : 0.0;
    out.autopilotMicros = sum(brains->autopilotSeconds) / ticks * 1e6;
    out.autopilotMaxMicros = max(brains->autopilotSeconds) * 1e6;
    out.autopilotShare = total > 0.0 ? sum(brains->autopilotSeconds) / total : 0.0;
    out.botMovedPerSecond = botMoved / (ticks * kFrame);
    for (const auto& [name, n] : stateTicks) {
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.0f%%", out.botStates.empty() ? "" : ", ", name.c_str(),
                    100.0 * n / ticks);
      out.botStates += part;
    }
  }
  out.navShare = total > 0.0 ? (nav.Stats().pathSeconds + nav.Stats().sampleSeconds) / total : 0.0;
  out.pathQueriesPerTick = static_cast<double>(nav.Stats().pathQueries) / ticks;
  out.sampleQueriesPerTick = static_cast<double>(nav.Stats().sampleQueries) / ticks;
  const double casts = static_cast<double>(runner.Stats().lagCompensatedCasts - castsBefore.lagCompensatedCasts);
  const double castSeconds = runner.Stats().lagCompensatedCastSeconds - castsBefore.lagCompensatedCastSeconds;
  out.castShare = total > 0.0 ? castSeconds / total : 0.0;
  out.castsPerTick = casts / ticks;
  out.castMicros = casts > 0.0 ? castSeconds / casts * 1e6 : 0.0;
  // Metres the players' bodies moved per second of play, as the host sees it (both walk, so > 0).
  out.movedPerSecond = moved / seconds;
  out.monstersHost = GameMatch::MonsterCount(match.Host());
  out.monstersClient = GameMatch::MonsterCount(match.Client());
  if (keeper) {
    out.bulletsInFlightMin = inFlight.empty() ? 0 : *std::min_element(inFlight.begin(), inFlight.end());
    out.bulletsInFlightMean = std::accumulate(inFlight.begin(), inFlight.end(), 0.0) / ticks;
    out.bulletObjectsMean = std::accumulate(objects.begin(), objects.end(), 0.0) / ticks;
    out.monstersMin = monsters.empty() ? 0 : *std::min_element(monsters.begin(), monsters.end());
    const double extra = static_cast<double>(keeper->extra - extraBefore);
    out.extraBulletsPerSecond = extra / seconds;
    out.playerBulletsPerSecond = (static_cast<double>(keeper->spawned - spawnedBefore) - extra) / seconds;
    if (!keeper->failure.empty()) out.failure = keeper->failure;
  }
  if (!match.StillInGame()) out.failure = "the match left INGAME while measuring";

  state.counters["moved_m_per_s"] = out.movedPerSecond;
  state.counters["players"] = match.PlayerCount();
  state.counters["nav_share"] = out.navShare;
  state.counters["path_queries_per_tick"] = out.pathQueriesPerTick;
  state.counters["monsters"] = out.monstersHost;
  if (brains) state.counters["bot_brain_share"] = out.botBrainShare;
  if (keeper) {
    state.counters["cast_share"] = out.castShare;
    state.counters["casts_per_tick"] = out.castsPerTick;
    state.counters["bullets_in_flight"] = out.bulletsInFlightMean;
  }
}

std::unique_ptr<GameMatch> MakeMatch(benchmark::State& state, const GameMatchOptions& options, Outcome& out) {
  try {
    return std::make_unique<GameMatch>(options);
  } catch (const std::exception& e) {
    out.failure = e.what();
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void BM_HostTickTwoPlayersMoving(benchmark::State& state) {
  g_twoPlayers = {};
  auto match = MakeMatch(state, {.level = 1, .quietSpawners = true, .tag = "two"}, g_twoPlayers);
  if (!match) return;
  // Settle into play (the first skill choice opens 5 s in) before timing.
  for (int i = 0; i < 600; ++i) match->Frame();
  Measure(state, *match, g_twoPlayers);
  if (!g_twoPlayers.failure.empty()) state.SkipWithError(g_twoPlayers.failure.c_str());
}
BENCHMARK(BM_HostTickTwoPlayersMoving)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

long long HealthLost(GameMatch& match) {
  engine::WorldScope scope(*match.Host().world);
  long long lost = 0;
  for (const auto& player : Sources::PlayerManager::AllPlayers())
    if (player && player->health) lost += kBusyPlayerHealth - player->health->CurrentHealth.Get();
  return lost;
}

// The veins of the host's level: how many, how many with a miner, ingots waiting to be collected.
void MiningCounts(GameMatch& match, Outcome& out) {
  engine::WorldScope scope(*match.Host().world);
  auto* game = Sources::GameManager::Instance();
  if (!game) return;
  for (const auto& vein : game->Mines()) {
    if (!vein) continue;
    ++out.veins;
    if (vein->IsMinerPlanted.Get()) ++out.minersPlanted;
    out.ingotsWaiting += vein->MinedIngotCount();
  }
}

enum class Seats { TwoHumans, HumanAndBot };

void BusyScene(benchmark::State& state, bool skills, Outcome& out, Seats seats = Seats::TwoHumans,
               bool botBrainOn = true) {
  out = {};
  const bool withBot = seats == Seats::HumanAndBot;
  out.withBot = withBot;
  out.botBrainOn = botBrainOn;
  const int level = bench::LargestLevel(OREBOUND_CONTENT_DIR);
  auto match = MakeMatch(state,
                         {.level = level,
                          .playerHealth = kBusyPlayerHealth,
                          .quietSpawners = true,
                          .client = !withBot,
                          .tag = withBot  ? (botBrainOn ? "busy-bot" : "busy-bot-off")
                                 : skills ? "busy-skills"
                                          : "busy"},
                         out);
  if (!match) return;
  for (int i = 0; i < 300; ++i) match->Frame();
  try {
    if (skills) out.skillsPerPlayer = match->GiveAllSkills();
    const int spawned = match->SpawnMonsters(kBusyMonsters, 8.0f, 45.0f, 7);
    if (spawned != kBusyMonsters)
      out.failure = "spawned " + std::to_string(spawned) + " of " + std::to_string(kBusyMonsters) + " monsters";
  } catch (const std::exception& e) {
    out.failure = e.what();
  }
  if (!out.failure.empty()) {
    state.SkipWithError(out.failure.c_str());
    return;
  }
  BusyKeeper keeper(*match, skills ? 11 : 13);
  std::unique_ptr<BrainClock> brains;
  if (withBot) {
    brains = std::make_unique<BrainClock>(*match, botBrainOn);
    if (!brains->HasBot()) {
      state.SkipWithError((out.failure = "the host has no bot player with a brain").c_str());
      return;
    }
  }
  // Let them start the chase, the fire reach its pace and the client receive it all.
  for (int i = 0; i < 300; ++i) match->Frame();
  const long long lostBefore = HealthLost(*match);
  const Combat before = CombatTotals(*match);
  Measure(state, *match, out, &keeper, brains.get());
  if (withBot) MiningCounts(*match, out);
  const Combat after = CombatTotals(*match);
  out.damageTaken = HealthLost(*match) - lostBefore;
  out.kills = after.kills - before.kills;
  out.hits = after.hits - before.hits;
  out.deathBombs = after.deathBombs - before.deathBombs;
  const double total = out.meanMicros * 1e-6 * kBusyTicks;
  out.deathBombShare = out.deathBombs > 0 && total > 0.0
                           ? static_cast<double>(out.deathBombs) * DeathBombOverlapSeconds(*match) / total
                           : 0.0;

  // The scene held: the monsters replaced, the bullets kept up, the client seeing the same crowd.
  if (out.failure.empty() && out.monstersMin < kBusyMonsters - 5)
    out.failure = "monsters alive fell to " + std::to_string(out.monstersMin) + " on the host";
  if (out.failure.empty() && !withBot && out.monstersClient < kBusyMonsters - 10)
    out.failure = "the client sees " + std::to_string(out.monstersClient) + " monsters alive";
  if (out.failure.empty() && out.bulletsInFlightMean < 0.9 * kBusyBullets)
    out.failure = "bullets in flight averaged " + std::to_string(out.bulletsInFlightMean);
  if (out.failure.empty() && out.kills == 0) out.failure = "the players killed nothing";
  if (out.failure.empty() && skills && out.deathBombs == 0) out.failure = "no death bomb went off";
  // The brain played: its states were chosen and the bot walked.
  if (out.failure.empty() && withBot && botBrainOn && out.stateChanges == 0)
    out.failure = "the bot's brain never changed its state";
  if (out.failure.empty() && withBot && botBrainOn && out.botMovedPerSecond <= 0.0) out.failure = "the bot never moved";
  state.counters["damage_to_players"] = static_cast<double>(out.damageTaken);
  state.counters["kills"] = static_cast<double>(out.kills);
  if (!out.failure.empty()) state.SkipWithError(out.failure.c_str());
}

// One long run at a fixed length each, so the scene (monsters closing in, then crowding the
// players) is the same whatever the machine's speed.
void BM_HostTickBusyScene(benchmark::State& state) { BusyScene(state, false, g_busyPlain); }
BENCHMARK(BM_HostTickBusyScene)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBusyTicks);

void BM_HostTickBusySceneAllSkills(benchmark::State& state) { BusyScene(state, true, g_busySkills); }
BENCHMARK(BM_HostTickBusySceneAllSkills)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBusyTicks);

void BM_HostTickBusyHumanAndBot(benchmark::State& state) {
  BusyScene(state, false, g_busyBot, Seats::HumanAndBot, true);
}
BENCHMARK(BM_HostTickBusyHumanAndBot)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBusyTicks);

void BM_HostTickBusyHumanAndBotBrainOff(benchmark::State& state) {
  BusyScene(state, false, g_busyBotBrainOff, Seats::HumanAndBot, false);
}
BENCHMARK(BM_HostTickBusyHumanAndBotBrainOff)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBusyTicks);

// One row of the summary; false when the target is missed or the scene did not hold.
// `onMedian`: the target bounds the median tick, else the mean; a target of 0 only shows the figures.
bool Row(const char* name, const Outcome& o, double targetMicros, const char* settings, bool onMedian = false) {
  char target[32] = "-";
  if (targetMicros > 0.0) std::snprintf(target, sizeof target, "%.0f%s", targetMicros, onMedian ? " med" : "");
  if (!o.ran) {
    std::printf("%-28s %10s %10s %10s %10s  %-6s %s\n", name, "-", "-", "-", target,
                o.failure.empty() ? "skip" : "FAILED", settings);
    if (!o.failure.empty()) std::printf("%-28s FAILED: %s\n", "", o.failure.c_str());
    return o.failure.empty();  // not run: filtered out
  }
  const double bound = onMedian ? o.medianMicros : o.meanMicros;
  const bool met = o.failure.empty() && (targetMicros <= 0.0 || bound <= targetMicros);
  const char* result = targetMicros <= 0.0 ? (met ? "shown" : "FAILED") : met ? "met" : "MISSED";
  std::printf("%-28s %10.1f %10.1f %10.1f %10s  %-6s %s\n", name, o.meanMicros, o.medianMicros, o.p99Micros, target,
              result, settings);
  std::printf(
      "%-28s nav queries %.1f%% of the tick (%.1f paths, %.1f nearest points a tick), players moved "
      "%.2f m/s\n",
      "", o.navShare * 100.0, o.pathQueriesPerTick, o.sampleQueriesPerTick, o.movedPerSecond);
  if (!o.failure.empty()) std::printf("%-28s FAILED: %s\n", "", o.failure.c_str());
  return met;
}

void BusyLines(const Outcome& o) {
  if (!o.ran) return;
  if (o.skillsPerPlayer > 0) std::printf("%-28s %d skills on each player, on host and client\n", "", o.skillsPerPlayer);
  std::printf("%-28s lag-compensated casts %.1f%% of the tick (%.1f a tick, %.2f µs each)", "", o.castShare * 100.0,
              o.castsPerTick, o.castMicros);
  if (o.deathBombs > 0)
    std::printf("; death-bomb overlaps about %.2f%% (%lld, cost sampled after the run)", o.deathBombShare * 100.0,
                o.deathBombs);
  std::printf(
      "\n%-28s bullets in flight min %d / mean %.1f (bullet objects %.1f); players fired %.1f/s, the scene "
      "added %.1f/s\n",
      "", o.bulletsInFlightMin, o.bulletsInFlightMean, o.bulletObjectsMean, o.playerBulletsPerSecond,
      o.extraBulletsPerSecond);
  char client[32] = "no client";
  if (!o.withBot) std::snprintf(client, sizeof client, "client end %d", o.monstersClient);
  std::printf(
      "%-28s monsters alive host min %d, end %d / %s; %lld hits, %lld kills, players' health lost (net of "
      "regeneration) %lld over %d ticks\n",
      "", o.monstersMin, o.monstersHost, client, o.hits, o.kills, o.damageTaken, kBusyTicks);
  if (!o.withBot) return;
  if (o.botBrainOn)
    std::printf(
        "%-28s bot brain %.2f µs a tick (%.2f%% of the tick; p99 frame %.1f µs, worst %.1f µs), bot moved %.2f m/s, "
        "%d state changes: %s\n",
        "", o.botBrainMicros, o.botBrainShare * 100.0, o.botBrainP99Micros, o.botBrainMaxMicros, o.botMovedPerSecond,
        o.stateChanges, o.botStates.c_str());
  else
    std::printf("%-28s bot brain off (its updates not called)\n", "");
  std::printf(
      "%-28s autopilot %.2f µs a tick (%.2f%%, worst %.1f µs); veins %d, miners planted %d, ingots waiting %d\n", "",
      o.autopilotMicros, o.autopilotShare * 100.0, o.autopilotMaxMicros, o.veins, o.minersPlanted, o.ingotsWaiting);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::string levelName;
  double area = 0.0;
  bench::LargestLevel(OREBOUND_CONTENT_DIR, &levelName, &area);
  std::printf("\nhost tick (release preset targets; on the mean over the run, or the median where marked)\n");
  std::printf("%-28s %10s %10s %10s %10s  %-6s %s\n", "scene", "mean µs", "median µs", "p99 µs", "target µs", "result",
              "settings");
  bool ok = Row("2 players moving", g_twoPlayers, 50.0, "Level2, 2 humans, no monsters (level spawners off)");
  char busy[320];
  std::snprintf(busy, sizeof busy,
                "%s (%.0f m² floor), 2 humans shooting, %d monsters 1/3 each kind held, >= %d bullets in flight "
                "held, level spawners off, players' health %d",
                levelName.c_str(), area, kBusyMonsters, kBusyBullets, kBusyPlayerHealth);
  ok = Row("busy, no skills", g_busyPlain, 500.0, busy) && ok;
  BusyLines(g_busyPlain);
  ok = Row("busy, all 11 skills", g_busySkills, 500.0, "as above, every skill of the pool on both players") && ok;
  BusyLines(g_busySkills);
  char bot[320];
  std::snprintf(bot, sizeof bot,
                "%s, 1 human (autopilot) and 1 bot on the host, no client, no skills given; monsters, bullets, "
                "spawners and health as the busy scene",
                levelName.c_str());
  ok = Row("busy, human + bot", g_busyBot, 600.0, bot, true) && ok;
  BusyLines(g_busyBot);
  if (g_busyBot.ran && g_busyBotBrainOff.ran) {
    ok = Row("busy, human + bot, brain off", g_busyBotBrainOff, 0.0, "as above, the bot's brain not called") && ok;
    BusyLines(g_busyBotBrainOff);
    std::printf("%-28s with the brain on the tick is %+.1f µs mean, %+.1f µs median (direct: %.2f µs)\n", "",
                g_busyBot.meanMicros - g_busyBotBrainOff.meanMicros,
                g_busyBot.medianMicros - g_busyBotBrainOff.medianMicros, g_busyBot.botBrainMicros);
  } else {
    ok = Row("busy, human + bot, brain off", g_busyBotBrainOff, 0.0, "as above, the bot's brain not called") && ok;
  }
  return ok ? 0 : 1;
}
