/*
 * Records hosted or solo matches to files and supplies the digests and end state that a replay can
 * be compared with. Attach puts a recorder in the world; its frame hook notices a new session
 * runner and gives it a stream to fill and StateDigest to call. When the match ends, the stream is
 * taken back, joined with a header and the end state, and written out. Until then the recording is
 * held in memory, shared between the recorder and the runner.
 */
#include "game/replay/match_recorder.h"

#include <cstdio>

#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/combat/health.h"
#include "game/monsters/monster_controller.h"
#include "game/replay/match_recording.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/session_manager.h"
#include "net/replicated.h"

namespace Sources::Replay {

namespace fs = std::filesystem;

// Raises the match report event so that its listeners fill in their parts, such as the monster
// counts; a part nobody filled comes out empty. Positions are stored quantised, so two end states
// can be compared exactly.
nlohmann::json MatchEndState(engine::World& world, const MatchOutcome& outcome) {
  // The areas' own counts, as the match report has them.
  nlohmann::json report = nlohmann::json::object();
  GameManager::MatchReport(world).Raise(report);
  // Account names come from the backend, outside the match.
  nlohmann::json rows = report.value("players", nlohmann::json::array());
  for (auto& row : rows)
    if (row.is_object()) row.erase("name");
  nlohmann::json positions = nlohmann::json::array();
  for (const engine::Ref<Player>& ref : PlayerManager::AllPlayers()) {
    Player* p = ref.Get();
    if (!p) continue;
    const engine::Vector3 at = p->Owner().transform.Position();
    const net::NetObject* o = p->GetNetObject();
    // A player without a network object gets slot -1.
    positions.push_back(
        {{"slot", o ? o->InputAuthority().id : -1},
         {"bot", p->IsBot()},
         {"at", {net::QuantiseThousandths(at.x), net::QuantiseThousandths(at.y), net::QuantiseThousandths(at.z)}}});
  }
  return {{"outcome", outcome.complete ? "complete" : "failed"},
          {"stones", outcome.stones},
          {"goal", outcome.goal},
          {"players", std::move(rows)},
          {"monsters", report.value("monsters", nlohmann::json::object())},
          {"positions", std::move(positions)}};
}

namespace {

// FNV-1a over the quantised values, as the digest's hashes are built.
struct Hash {
  uint64_t h = 0xcbf29ce484222325ull;
  // Feeds all eight bytes, lowest first, so the hash does not depend on the machine's byte order;
  // -1 goes in as eight 0xff bytes. The order of calls changes the result.
  void Add(int64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
      h *= 0x100000001b3ull;
    }
  }
  void Add(const engine::Vector3& at) {
    Add(net::QuantiseThousandths(at.x));
    Add(net::QuantiseThousandths(at.y));
    Add(net::QuantiseThousandths(at.z));
  }
};

struct Digest {
  uint64_t players = 0, monsters = 0;
  uint32_t monsterCount = 0;
  int32_t stones = 0;
};
// Must match what Encode writes and the offsets Decode reads: 24 bytes, with players at 0,
// monsters at 8, the monster count at 16 and stones at 20.
constexpr size_t kDigestBytes = 8 + 8 + 4 + 4;

// Numbers are written low byte first, so a monster count of 258 becomes 2, 1, 0, 0.
std::vector<uint8_t> Encode(const Digest& d) {
  std::vector<uint8_t> out;
  const auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(d.players, 8);
  put(d.monsters, 8);
  put(d.monsterCount, 4);
  put(static_cast<uint32_t>(d.stones), 4);
  return out;
}

std::optional<Digest> Decode(const std::vector<uint8_t>& bytes) {
  // Refusing other lengths keeps the reads below inside the vector.
  if (bytes.size() != kDigestBytes) return std::nullopt;
  const auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return v;
  };
  return Digest{get(0, 8), get(8, 8), static_cast<uint32_t>(get(16, 4)), static_cast<int32_t>(get(20, 4))};
}

}  // namespace

// Boils the match down to 24 bytes. Both hashes follow list order, so the same players listed in
// another order give another digest.
std::vector<uint8_t> StateDigest() {
  Digest d;
  Hash players;
  for (const engine::Ref<Player>& ref : PlayerManager::AllPlayers()) {
    const Player* p = ref.Get();
    if (!p) continue;
    const net::NetObject* o = p->GetNetObject();
    players.Add(o ? o->InputAuthority().id : -1);
    players.Add(p->IsBot() ? 1 : 0);
    players.Add(p->Owner().transform.Position());
    // A player without health counts as -1, which keeps it apart from one at zero.
    players.Add(p->health ? p->health->CurrentHealth.Get() : -1);
    // How many ingots the player holds, not which ones.
    players.Add(static_cast<int64_t>(p->ingots.size()));
  }
  d.players = players.h;
  Hash monsters;
  // Without a match manager the monster hash stays at its start value and the count at zero.
  if (GameManager* game = GameManager::Instance()) {
    for (const auto& ref : game->Monsters()) {
      const Monster::MonsterController* m = ref.Get();
      if (!m) continue;
      ++d.monsterCount;
      monsters.Add(m->Owner().transform.Position());
      monsters.Add(m->CurrentHealth.Get());
    }
  }
  d.monsters = monsters.h;
  d.stones = PlayerManager::IngotTotal();
  return Encode(d);
}

// Names the parts that differ, for example "stones (12 recorded, 11 replayed)", or "nothing" when
// the digests agree.
std::string DigestDifference(const std::vector<uint8_t>& recorded, const std::vector<uint8_t>& replayed) {
  const std::optional<Digest> a = Decode(recorded), b = Decode(replayed);
  if (!a || !b) return "the digests cannot be compared";
  std::string out;
  const auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
  if (a->players != b->players) add("players (positions, healths or ingots)");
  // Equal counts can still be reported: 5 recorded and 5 replayed means that a position, a health
  // or the list order differs.
  if (a->monsters != b->monsters || a->monsterCount != b->monsterCount)
    add("monsters (" + std::to_string(a->monsterCount) + " recorded, " + std::to_string(b->monsterCount) +
        " replayed)");
  if (a->stones != b->stones)
    add("stones (" + std::to_string(a->stones) + " recorded, " + std::to_string(b->stones) + " replayed)");
  return out.empty() ? "nothing" : out;
}

MatchRecorder& MatchRecorder::Attach(engine::World& world, fs::path file, fs::path contentDir) {
  engine::SceneObject& object = world.CreateObject("MatchRecorder");
  // The recorder has to outlive level loads, since a session may load its level after it is
  // attached.
  world.KeepAcrossLoads(&object);
  auto& recorder = object.AddComponent<MatchRecorder>();
  recorder._file = std::move(file);
  recorder._contentDir = std::move(contentDir);
  // Before the runner's own update, which is added when a session starts, so the stream begins
  // with the session's first update.
  recorder._hook = world.AddFrameHook(engine::FramePhase::RunnerUpdate, [r = &recorder] { r->Frame(); });
  recorder._listener =
      GameManager::MatchEnded(world).Add([r = &recorder](const MatchOutcome& o) { r->OnMatchEnded(o); });
  return recorder;
}

// The hook and the listener hold a plain pointer to this recorder, so both must go before it does;
// the runner is told to stop recording too.
void MatchRecorder::OnDestroyed() {
  GetWorld().RemoveFrameHook(_hook);
  GameManager::MatchEnded(GetWorld()).Remove(_listener);
  if (net::SessionRunner* runner = _runner.Get()) runner->SetRecorder(nullptr);
}

// The first file keeps the given name and later ones get a number: match.rec, match.rec.1,
// match.rec.2.
fs::path MatchRecorder::FileFor(int k) const {
  return k == 0 ? _file : fs::path(_file.string() + "." + std::to_string(k));
}

void MatchRecorder::Frame() {
  net::SessionRunner* runner = net::SessionRunner::Current();
  if (!runner) return;
  // Called each frame, but it acts once per runner. A new runner replaces the stream, so what an
  // unfinished session had recorded is dropped.
  if (_watching && runner == _runner.Get()) return;
  _watching = true;
  _runner = runner;
  if (runner->Mode() == net::SessionMode::Client) {
    if (!_saidClient) GetWorld().Log().Warning("record: only a match this peer hosts or plays alone can be recorded");
    _saidClient = true;
    _stream.reset();
    return;
  }
  _stream = std::make_shared<net::RunnerRecord>();
  // Level and bot wait are read as the session is picked up, so the header holds the values it
  // began with and not those at its end.
  _level = GetWorld().Prefs().GetInt("CurrentLevel", 0);
  _botWait = Network::SessionManager::BotWaitSeconds(GetWorld());
  runner->SetStateDigest(StateDigest);
  runner->SetRecorder(_stream);
}

// Finishes the recording and drops the stream whether or not the write works. As Frame passes over
// a runner it already knows, a session gives at most one file.
void MatchRecorder::OnMatchEnded(const MatchOutcome& outcome) {
  net::SessionRunner* runner = _runner.Get();
  if (!_stream || !runner) return;
  // A session that turned out to be a client's (matched to another host) has nothing recorded.
  if (runner->Mode() == net::SessionMode::Client) {
    if (!_saidClient) GetWorld().Log().Warning("record: only a match this peer hosts or plays alone can be recorded");
    _saidClient = true;
    runner->SetRecorder(nullptr);
    _stream.reset();
    return;
  }
  // Detached before the stream is moved from below, so the runner cannot add to an emptied one.
  runner->SetRecorder(nullptr);
  Recording recording;
  std::string error;
  const auto hash = ContentHash(_contentDir, error);
  if (!hash) {
    _error = "record: " + error;
  } else {
    recording.header = {.contentHash = *hash,
                        .level = _level,
                        .tickRate = runner->Settings().tickRate,
                        .singlePlayer = runner->IsSinglePlayer(),
                        .botWaitSeconds = _botWait};
    recording.stream = std::move(*_stream);
    recording.end = MatchEndState(GetWorld(), outcome);
    const fs::path file = FileFor(_written);
    if (WriteRecording(file, recording, error)) {
      // Counted on success alone, so a failed write leaves its file name for the next match.
      ++_written;
      _error.clear();
      GetWorld().Log().Info("record: the match was written to {}", file.string());
    } else {
      _error = "record: " + error;
    }
  }
  // Failures of the content hash and of the write are both logged here; a successful write has
  // cleared the text.
  if (!_error.empty()) GetWorld().Log().Error("{}", _error);
  _stream.reset();
}

}  // namespace Sources::Replay
