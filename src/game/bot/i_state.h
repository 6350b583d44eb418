#pragma once
// One behaviour of a bot's brain. The state machine asks the states, best-ranked first, whether they
// want to run (Check) and runs the first that does, unless the running state has locked itself in.

#include <string_view>

namespace Bot {
class BotController;
}

namespace Sources::Bot {

class IState {
 public:
  virtual ~IState() = default;

  // While true the machine does not re-evaluate and keeps running this state.
  virtual bool Lock() const = 0;
  virtual void SetLock(bool lock) = 0;
  // Chosen while it was not the current state.
  virtual void Start() = 0;
  // Chosen again while already current.
  virtual void Refresh() = 0;
  // One step of the current state, once per machine pass.
  virtual void Update() = 0;
  // Whether the state wants to run now; may keep what it found for Start.
  virtual bool Check() = 0;
  // Dropped because no state wants to run, or the machine stops.
  virtual void Stop() = 0;
  // The class name, for logs and the state display.
  virtual std::string_view TypeName() const = 0;
};

// The lock and the bot every state has.
class BotState : public IState {
 public:
  explicit BotState(::Bot::BotController& botController) : _botController(botController) {}

  bool Lock() const override { return _lock; }
  void SetLock(bool lock) override { _lock = lock; }

 protected:
  ::Bot::BotController& _botController;
  bool _lock = false;
};

}  // namespace Sources::Bot
