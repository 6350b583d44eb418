#pragma once
// A bot's priority state machine: every 0.3-0.5 s of game time it asks its states, best-ranked first,
// whether they want to run and runs the first that does, unless the current state is locked.

#include <memory>
#include <typeindex>
#include <vector>

#include "game/bot/i_state.h"
#include "game/utility/timers.h"

namespace engine {
class Random;
}

namespace Sources::Bot {

class StateMachine {
 public:
  // `random` draws the pass intervals; it must outlive the machine. `orders` replaces the global
  // ranking for this machine (for states made up by tests).
  explicit StateMachine(engine::Random& random, std::vector<std::type_index> orders = StateOrders());

  // The global ranking, best first. A state type not in it is refused.
  static const std::vector<std::type_index>& StateOrders();
  // The rank of `state`'s type in the global ranking, or -1.
  static int RankOf(const IState& state);
  // The rank of `state`'s type in this machine's ranking, or -1.
  int Rank(const IState& state) const;

  // Registers `state`, kept sorted by rank (equal ranks keep their insertion order); a type
  // without a rank is logged ("Missing bot state order …") and dropped.
  void AddState(std::unique_ptr<IState> state);
  void Start();
  void Stop();
  // The next Update makes a pass whatever the time since the last one.
  void PassNow();
  // Every frame; acts only when the pacing alarm has gone off.
  void Update();
  void NextState();

  bool IsRunning() const { return _isRun; }
  IState* CurrentState() const { return currentState; }
  const std::vector<std::unique_ptr<IState>>& States() const { return states; }

 private:
  void RestartAlarm();

  std::vector<std::unique_ptr<IState>> states;
  IState* currentState = nullptr;
  Alarm _alarm;
  bool _isRun = false;
  engine::Random& _random;
  std::vector<std::type_index> _stateOrders;
};

}  // namespace Sources::Bot
