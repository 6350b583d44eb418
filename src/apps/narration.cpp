/*
 * Turns the state of the running game and its match report into lines on standard output, and
 * keeps the match fields of the shared RunState in step. Frame polls the current runner, the
 * session manager and the world, compares them with what was last reported and prints the changes;
 * the event handlers add what an event carries. A match opens in Frame when a runner appears, gets
 * its result in OnMatchOver and closes in Frame once the runner and the session manager are both
 * gone. The text functions read the record leniently: a part that is absent or of the wrong type
 * drops out of the line.
 */
#include "apps/narration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/session_failure.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/backend/requests.h"
#include "game/mining/oxygen_bar_controller.h"
#include "game/session/game_manager.h"
#include "game/session/multiplayer_manager.h"
#include "game/session/net_launcher.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"
#include "game/session/session_manager.h"
#include "game/skills/experience_system.h"
#include "game/ui/lobby_page.h"

namespace orebound_app {

namespace {

namespace SN = Sources::Network;

// A count from the record: a number, else nothing.
std::optional<double> Count(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double n = value.get<double>();
  // A JSON value built in memory can hold NaN or infinity, and one of those would spoil every
  // total it is added to.
  if (!std::isfinite(n)) return std::nullopt;
  return n;
}

// The kinds of a {"Kind": n} object: the three monster kinds first, then any others by name.
std::vector<std::pair<std::string, double>> KindCounts(const nlohmann::json& counts) {
  // A vector keeps the order of insertion: {"Boss": 1, "Jumper": 3, "Mele": 6} gives Mele 6,
  // Jumper 3, Boss 1. Kinds whose value is no number are left out, while a zero stays in.
  std::vector<std::pair<std::string, double>> out;
  if (!counts.is_object()) return out;
  for (const char* kind : {"Mele", "Range", "Jumper"})
    if (auto it = counts.find(kind); it != counts.end())
      if (auto n = Count(*it)) out.emplace_back(kind, *n);
  for (const auto& [kind, value] : counts.items()) {
    // These were taken above; a second entry would double them in the totals.
    if (kind == "Mele" || kind == "Range" || kind == "Jumper") continue;
    if (auto n = Count(value)) out.emplace_back(kind, *n);
  }
  return out;
}

std::string MonsterText(const nlohmann::json& monsters) {
  // value() throws on anything but an object, so the type is checked before each lookup here and
  // in the functions below.
  if (!monsters.is_object()) return {};
  const auto spawned = KindCounts(monsters.value("spawned", nlohmann::json()));
  const auto killed = KindCounts(monsters.value("killed", nlohmann::json()));
  // Tests for entries, not for amounts: a record with {"Mele": 0} still prints "monsters: 0
  // spawned, 0 killed".
  if (spawned.empty() && killed.empty()) return {};
  double spawnedTotal = 0, killedTotal = 0;
  std::string kinds;
  for (const auto& [kind, n] : spawned) {
    spawnedTotal += n;
    // A kind with zero spawned stays out of the brackets: Mele 6 and Range 0 with 4 killed reads
    // "monsters: 6 spawned (Mele 6), 4 killed".
    if (n > 0) kinds += fmt::format("{}{} {:.0f}", kinds.empty() ? "" : ", ", kind, n);
  }
  for (const auto& [kind, n] : killed) killedTotal += n;
  return fmt::format("monsters: {:.0f} spawned{}, {:.0f} killed", spawnedTotal,
                     kinds.empty() ? std::string() : " (" + kinds + ")", killedTotal);
}

// The number of skill keys in a "skills" array, else nothing.
std::optional<double> SkillCount(const nlohmann::json& skills) {
  // An empty array is a count of 0, which still makes the skills show; a missing one is no count
  // at all.
  if (!skills.is_array()) return std::nullopt;
  return static_cast<double>(std::count_if(skills.begin(), skills.end(), [](const auto& k) { return k.is_string(); }));
}

// Sums the rows in two groups, each printed if at least one row has one of its fields; a missing
// field adds 0. Rows with deaths 2, kills 3 and with kills 1 and two skills give "deaths 2,
// reborns 0, damage taken 0, kills 4, skills 2".
std::string PlayerText(const nlohmann::json& players) {
  if (!players.is_array()) return {};
  double deaths = 0, reborns = 0, damage = 0, kills = 0, skills = 0;
  bool any = false, anyCombat = false;
  for (const auto& player : players) {
    if (!player.is_object()) continue;
    const auto d = Count(player.value("deaths", nlohmann::json()));
    const auto r = Count(player.value("reborns", nlohmann::json()));
    const auto t = Count(player.value("damageTaken", nlohmann::json()));
    const auto k = Count(player.value("kills", nlohmann::json()));
    const auto s = SkillCount(player.value("skills", nlohmann::json()));
    if (d || r || t) {
      any = true;
      deaths += d.value_or(0);
      reborns += r.value_or(0);
      damage += t.value_or(0);
    }
    if (k || s) {
      anyCombat = true;
      kills += k.value_or(0);
      skills += s.value_or(0);
    }
  }
  std::string text;
  if (any) text = fmt::format("deaths {:.0f}, reborns {:.0f}, damage taken {:.0f}", deaths, reborns, damage);
  if (anyCombat) text += fmt::format("{}kills {:.0f}, skills {:.0f}", text.empty() ? "" : ", ", kills, skills);
  return text;
}

}  // namespace

std::string StonesPerPlayerText(const nlohmann::json& record) {
  if (!record.is_object()) return {};
  const nlohmann::json players = record.value("players", nlohmann::json());
  if (!players.is_array()) return {};
  std::string text;
  for (const auto& player : players) {
    if (!player.is_object()) continue;
    const auto stones = Count(player.value("ingotsCollected", nlohmann::json()));
    if (!stones) continue;
    const nlohmann::json name = player.value("name", nlohmann::json());
    // Only a JSON true compares equal; a missing key (null) or the number 1 counts as false.
    const bool bot = player.value("bot", nlohmann::json()) == true;
    const bool left = player.value("left", nlohmann::json()) == true;
    text += fmt::format("{}{}{} {:.0f}{}", text.empty() ? "" : ", ", bot ? "bot " : "",
                        name.is_string() && !name.get<std::string>().empty() ? name.get<std::string>() : "?", *stones,
                        left ? " before leaving" : "");
  }
  return text;
}

std::string MatchOverText(const Sources::MatchOutcome& outcome, const nlohmann::json& record, double walked) {
  const std::string perPlayer = StonesPerPlayerText(record);
  const std::string counts = MatchCountsText(record);
  return fmt::format("match over: mission {}, {} of {} stones{}; you walked {:.0f} m{}",
                     outcome.complete ? "complete" : "failed", outcome.stones, outcome.goal,
                     perPlayer.empty() ? std::string() : " (" + perPlayer + ")", walked,
                     counts.empty() ? std::string() : "; " + counts);
}

std::string MatchCountsText(const nlohmann::json& record) {
  if (!record.is_object()) return {};
  const std::string monsters = MonsterText(record.value("monsters", nlohmann::json()));
  const std::string players = PlayerText(record.value("players", nlohmann::json()));
  // With one part empty, the sum is just the other part, without a stray "; ".
  if (monsters.empty() || players.empty()) return monsters + players;
  return monsters + "; " + players;
}

// Looked up afresh on each call, since the runner goes away between matches. A result that is not
// null may still be starting: callers that need a live session also check IsRunning().
net::SessionRunner* CurrentRunner() {
  auto* manager = SN::MultiplayerManager::Instance();
  if (!manager || !manager->Launcher) return nullptr;
  return manager->Launcher->Runner.Get();
}

// Keeps references, so the options, the state and the watchdog must outlive the narrator. The
// world comes later through SetWorld; until then Now() is 0 and Frame() does nothing.
Narrator::Narrator(const AppOptions& options, RunState& state, Watchdog& watchdog)
    : _options(options), _state(state), _watchdog(watchdog) {}

double Narrator::Now() const { return _world ? _world->Time().GameTime() : 0.0; }

void Narrator::Say(const std::string& text) const {
  std::printf("[%8.2fs] %s\n", Now(), text.c_str());
  // Output to a pipe or file is buffered in blocks; the flush lets a reader see each line as it
  // happens.
  std::fflush(stdout);
}

void Narrator::Frame() {
  if (!_state.started || !_world) return;
  // The lobby, and the tutorial that skips it.
  auto* lobby = Sources::Lobby::LobbyPage::Instance();
  // Said at most once a run: the flag is not cleared when a new match begins.
  if (lobby && !_tutorialAnnounced && !_state.inMatch && _state.matchesDone == 0 &&
      Sources::Lobby::LobbyPage::IsTutorial()) {
    _tutorialAnnounced = true;
    Say("no finished match on this profile: the tutorial starts");
  }

  net::SessionRunner* runner = CurrentRunner();
  // A runner while no match is on opens one, and what belongs to the match before is cleared.
  // resultSeen and claimed must go back to false, or the closing test at the end of Frame would
  // judge this match by the last one. sessionFailures is left alone: a retry after a failed
  // session passes through here too, and its failures add up until OnMatchOver.
  if (!_state.inMatch && runner) {
    _state.inMatch = true;
    _state.matchStart = Now();
    _state.resultSeen = false;
    _state.claimed = false;
    _watchdog.MatchBegan(Now());
    _sessionAnnounced = false;
    _lastState.reset();
    // Keyed by address, which a player of the new match may reuse; a stale entry would silence its
    // spawn line.
    _seenPlayers.clear();
    _lastLevel.reset();
    _oxygenQuarter = 4;
    _network = nlohmann::json::object();
    _mode.clear();
    // Provisional; set again when the play state reaches INGAME.
    _playStart = Now();
    _lastPosition.reset();
    _walked = 0.0;
  }
  if (runner && runner->IsRunning() && !_sessionAnnounced) {
    _sessionAnnounced = true;
    const auto& session = runner->Session();
    // A quick match has the session property "custom" at 0; without the property the session
    // counts as a named lobby.
    const bool quick =
        !runner->IsSinglePlayer() && session.properties.count("custom") && session.properties.at("custom") == 0;
    std::string what = runner->IsSinglePlayer()
                           ? "tutorial, single player"
                           : std::string(quick ? "quick match" : "named lobby") + ", " + net::SessionModeName(runner->Mode());
    if (runner->IsClient()) {
      Say("session started (" + what + "): joined \"" + session.name + "\"");
    } else if (!runner->IsSinglePlayer()) {
      Say("session started (" + what + "): hosting \"" + session.name + "\"");
    } else {
      Say("session started (" + what + ")");
    }
  }

  if (SN::SessionManager::instance()) {
    const SN::PlayState state = SN::SessionManager::State();
    // An empty _lastState, as at the start of a match, makes the first state print whatever it is.
    if (!_lastState || *_lastState != static_cast<int>(state)) {
      _lastState = static_cast<int>(state);
      Say("play state " + std::string(SN::PlayStateName(state)));
      if (state == SN::PlayState::INGAME) {
        _playStart = Now();
        const auto* game = Sources::GameManager::Instance();
        _watchdog.PlayBegan(Now(), game && game->settings ? game->settings->oxygenTime : 0.0);
      }
    }
  }
  if (_state.inMatch) {
    NarratePlayers();
    auto* experience = _world->FindFirst<Sources::ExperienceSystem>();
    if (experience && SN::SessionManager::State() == SN::PlayState::INGAME) {
      const int level = experience->Level;
      // The first reading only sets the baseline, so a team that is already at level 3 is not
      // announced. A rise of two levels between frames prints one line, with the newer level.
      if (_lastLevel && level > *_lastLevel) Say("level up: the team is level " + std::to_string(level));
      _lastLevel = level;
    }
    NarrateOxygen();
    if (Sources::Player* me = Sources::Player::local();
        me && me->body && SN::SessionManager::State() == SN::PlayState::INGAME) {
      const auto position = me->body->transform.Position();
      // Adds the straight line between the positions of two frames, height included; the first
      // frame only stores its position.
      if (_lastPosition) _walked += glm::length(position - *_lastPosition);
      _lastPosition = position;
    }
    SampleNetwork();
  }

  // The session is gone: after the claim a match is done (a client's may end first, when its host
  // claims sooner); before the result it failed, and matchmaking starts again.
  if (_state.inMatch && !runner && !SN::SessionManager::instance() && (_state.claimed || !_state.resultSeen)) {
    if (_state.resultSeen) {
      ++_state.matchesDone;
      Say("back in the lobby (" + std::to_string(_state.matchesDone) + " match" +
          (_state.matchesDone == 1 ? "" : "es") + " played)");
    }
    // The runner was read near the top of this call, so the next session opens its match in a
    // later Frame.
    _state.inMatch = false;
  }
}

void Narrator::NarratePlayers() {
  for (const auto& ref : Sources::PlayerManager::AllPlayers()) {
    Sources::Player* player = ref.Get();
    if (!player) continue;
    // The flag starts false, meaning the name is not yet printed. A name may arrive frames after
    // the spawn, so the two lines are tracked apart; bots get no name line.
    auto [it, added] = _seenPlayers.try_emplace(player, player->PlayerID(), false);
    if (added) {
      const auto pos = player->Owner().transform.Position();
      if (player->IsBot()) {
        Say(fmt::format("a bot spawned at ({:.1f}, {:.1f})", pos.x, pos.z));
      } else {
        Say(fmt::format("player {} spawned: {} at ({:.1f}, {:.1f})", player->PlayerID(),
                        player->isLocalPlayer ? "you" : "another player", pos.x, pos.z));
      }
    }
    if (!it->second.second && player->UserName && !player->IsBot()) {
      it->second.second = true;
      Say(fmt::format("player {} is \"{}\"", player->PlayerID(), *player->UserName));
    }
  }
}

void Narrator::NarrateOxygen() {
  auto* bar = _world->FindFirst<Sources::OxygenBarController>();
  if (!bar || SN::SessionManager::State() != SN::PlayState::INGAME) return;
  const auto* game = Sources::GameManager::Instance();
  const float total = game && game->settings ? game->settings->oxygenTime : 0.0f;
  if (total <= 0.0f) return;
  const float left = std::clamp(bar->CurrentValue() / total, 0.0f, 1.0f);
  // Rounds up, so a quarter is reported once the oxygen has fallen to it: 224 of 300 is 2.99
  // quarters, hence 3 and "75% left". The small subtraction keeps a float a hair above 3 from
  // rounding up to 4, and an empty bar still gives 0.
  const int quarter = static_cast<int>(std::ceil(left * 4.0f - 1e-4f));
  // The mark only falls during a match: refilled oxygen prints nothing, and a drop from 4 quarters
  // to 1 between frames prints only "oxygen 25% left".
  if (quarter < _oxygenQuarter) {
    _oxygenQuarter = quarter;
    Say(quarter == 0 ? std::string("oxygen ran out") : fmt::format("oxygen {}% left", quarter * 25));
  }
}

void Narrator::OnMatchOver(const Sources::MatchOutcome& outcome, const nlohmann::json& record) {
  // Comes first so that a last drop, such as the oxygen running out, is printed before the "match
  // over" line if play is still INGAME.
  NarrateOxygen();
  // From here on OnSessionEnded and OnConnectFailed ignore the session's shutdown, which is no
  // longer a failure.
  _state.resultSeen = true;
  _state.resultAt = Now();
  _state.sessionFailures = 0;
  Say(MatchOverText(outcome, record, _walked));
  const UserData progress;  // level and experience live in the preference store
  Say(fmt::format("result: level {}, experience {}/{}", progress.Level(), progress.Exp(), progress.Level() * 100));
  if (net::SessionRunner* runner = CurrentRunner(); runner && runner->IsServer())
    Say("posting the scores to the backend");
}

void Narrator::OnConnectFailed(net::ConnectFailReason reason) {
  if (!_state.inMatch || _state.resultSeen) return;
  // Kept for OnSessionEnded, which builds the failure text from it; this handler prints nothing
  // itself.
  _connectFailure = std::string(net::ConnectFailReasonName(reason));
}

void Narrator::OnSessionEnded(const std::string& message) {
  if (!_state.inMatch || _state.resultSeen) return;
  // Failures of the session before its result: every failed attempt ends in a session end.
  ++_state.sessionFailures;
  _state.lastFailure = SessionFailureText(_connectFailure, message, _options.relayAddress);
  // Used up here, so that a later session lost after connecting is not blamed on this reason.
  _connectFailure.reset();
  Say("session ended before the result: " + _state.lastFailure);
  // Lets the next running session be announced even if the match has not been closed in between.
  _sessionAnnounced = false;
}

void Narrator::OnResultPosted(const std::vector<PlayerResult>& results, const MatchFinishResponse& response) {
  for (const PlayerResult& r : results) Say("  score for " + r.user_id.value_or("?"));
  if (!response.Data) return;
  for (const PlayerRank& rank : *response.Data)
    Say(fmt::format("scores posted: {} is rank {} with {}", rank.Name.value_or("?"), rank.Rank, rank.Score));
}

void Narrator::SampleNetwork() {
  net::SessionRunner* runner = CurrentRunner();
  // Returns without touching _network or _mode, so the last sample survives the session for
  // whoever reads it afterwards.
  if (!runner || !runner->IsRunning()) return;
  const net::RunnerStats& stats = runner->Stats();
  // The host's figures are those of its first remote player's connection.
  net::TransportStats link;
  if (runner->IsClient()) {
    link = runner->ConnectionStats();
  } else {
    // A host with no remote player finds no slot and keeps the default figures of TransportStats.
    for (net::PlayerSlot slot : runner->ActivePlayers())
      if (slot != runner->LocalPlayer()) {
        link = runner->ConnectionStats(slot);
        break;
      }
  }
  _mode = net::SessionModeName(runner->Mode());
  // Rounded to a tenth of a millisecond: 0.04567 s becomes 456.7, then 457, then 45.7.
  _network = {{"roundTripMs", std::round(link.rttSeconds * 1000.0 * 10.0) / 10.0},
              {"snapshotsReceived", stats.snapshotsReceived},
              {"predictionCorrections", stats.predictionCorrections},
              {"largestCorrection", stats.largestCorrection},
              {"resimulatedTicks", stats.resimulatedTicks},
              {"packetLoss", link.loss}};
}

}  // namespace orebound_app
