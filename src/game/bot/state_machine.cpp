/*
 * Picks which of a bot's states runs and steps it, pass by pass. AddState keeps the owned states
 * sorted by rank, which lets NextState take the first whose Check answers true. Update is the
 * frame entry: once the alarm has gone off it re-arms it, re-evaluates unless the current state is
 * locked, then steps the current state. currentState only points into the owned list, and Start
 * has to be called before Update does anything.
 */
#include "game/bot/state_machine.h"

#include <algorithm>

#include "engine/random.h"
#include "engine/world.h"
#include "game/bot/states/collect_free_ingot.h"
#include "game/bot/states/follow_player.h"
#include "game/bot/states/go_to_create_miner.h"
#include "game/bot/states/go_to_friend.h"
#include "game/bot/states/patrol_roaming.h"
#include "game/bot/states/run_away_from_monster.h"
#include "game/bot/states/select_skill.h"
#include "game/bot/states/stay_in_position.h"

namespace Sources::Bot {

namespace {
// Seconds between two passes.
constexpr float kMinPass = 0.3f;
constexpr float kMaxPass = 0.5f;
}  // namespace

namespace {
int RankIn(const std::vector<std::type_index>& orders, const IState& state) {
  const auto it = std::find(orders.begin(), orders.end(), std::type_index(typeid(state)));
  // typeid on a reference gives the object's real class, so a state derived from a ranked one does
  // not inherit its rank.
  return it == orders.end() ? -1 : static_cast<int>(it - orders.begin());
}
}  // namespace

StateMachine::StateMachine(engine::Random& random, std::vector<std::type_index> orders)
    : _random(random), _stateOrders(std::move(orders)) {}

const std::vector<std::type_index>& StateMachine::StateOrders() {
  static const std::vector<std::type_index> orders = {
      typeid(States::SelectSkill),     typeid(States::RunAwayFromMonster), typeid(States::FollowPlayer),
      typeid(States::GoToFriend),      typeid(States::StayInPosition),     typeid(States::CollectFreeIngot),
      typeid(States::GoToCreateMiner), typeid(States::PatrolRoaming),
  };
  return orders;
}

int StateMachine::RankOf(const IState& state) { return RankIn(StateOrders(), state); }

int StateMachine::Rank(const IState& state) const { return RankIn(_stateOrders, state); }

void StateMachine::AddState(std::unique_ptr<IState> state) {
  if (!state) return;
  if (Rank(*state) < 0) {
    if (engine::World* world = engine::World::CurrentOrNull())
      world->Log().Error("Missing bot state order {0}", state->TypeName());
    return;
  }
  states.push_back(std::move(state));
  std::stable_sort(states.begin(), states.end(), [this](const auto& a, const auto& b) { return Rank(*a) < Rank(*b); });
}

void StateMachine::RestartAlarm() { _alarm.Start(_random.Range(kMinPass, kMaxPass)); }

void StateMachine::Start() {
  _isRun = true;
  RestartAlarm();
  // With no current state, the first one chosen gets Start rather than Refresh.
  currentState = nullptr;
}

void StateMachine::PassNow() { _alarm.Start(0.0f); }

void StateMachine::Stop() {
  _isRun = false;
  if (currentState) {
    currentState->Stop();
    currentState = nullptr;
  }
}

void StateMachine::Update() {
  if (!_isRun || !_alarm.Check()) return;
  RestartAlarm();
  // The lock is read before the step, so a state that unlocks itself in Update is not re-evaluated
  // until the next pass.
  if (!currentState || !currentState->Lock()) NextState();
  if (currentState) currentState->Update();
}

void StateMachine::NextState() {
  IState* chosen = nullptr;
  // The search ends at the first yes, so lower-ranked states are not asked in this pass and keep
  // what an earlier Check found.
  for (const auto& state : states)
    if (state->Check()) {
      chosen = state.get();
      break;
    }
  if (!chosen) {
    if (currentState) currentState->Stop();
    currentState = nullptr;
  } else if (chosen == currentState) {
    currentState->Refresh();
  } else {
    // The old state gets no Stop: what it set, such as the direction, holds until the new one acts.
    currentState = chosen;
    currentState->Start();
  }
}

}  // namespace Sources::Bot
