#pragma once
// A state machine over timed clips: parameters drive transitions between states, and events placed
// in a clip at set times reach the object's components through OnAnimationEvent. Nothing is drawn;
// the clips are lengths and event times (attack moments, footsteps).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"

namespace engine {

enum class ConditionKind {
  If,       // bool or trigger is set
  IfNot,    // bool or trigger is not set
  Greater,  // float or int above the threshold
  Less,     // float or int below the threshold
  Equals,   // int equal to the threshold
  NotEqual,
};

struct AnimatorCondition {
  std::string parameter;
  ConditionKind kind = ConditionKind::If;
  float threshold = 0.0f;
};

class Animator : public Component {
 public:
  // Multiplies the frame delta; 0 pauses, negative counts as 0.
  float Speed = 1.0f;

  // --- Parameters. Setting an unknown name creates it; reading one gives the default (false, 0).
  // A name keeps the type it was first set with; setting it as another type is refused with a warning.
  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;
  void SetInteger(std::string_view name, int value);
  int GetInteger(std::string_view name) const;
  void SetFloat(std::string_view name, float value);
  // Moves toward `value` by critically damped smoothing that takes about `dampTime` seconds to settle;
  // call once per frame with that frame's delta.
  void SetFloat(std::string_view name, float value, float dampTime, float deltaTime);
  float GetFloat(std::string_view name) const;
  // Set until a transition that tests it fires (which consumes it) or ResetTrigger.
  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  bool GetTrigger(std::string_view name) const;

  // --- Clips and states. Each refuses bad input with an error logged and returns false.
  bool AddClip(std::string name, float length, bool loop);
  // `time` in seconds, within [0, length] of the clip.
  bool AddEvent(std::string_view clipName, float time, std::string eventName);
  bool AddState(std::string name, std::string_view clipName);
  // Without one, the first state added is the default. The animator enters it when it starts.
  bool SetDefaultState(std::string_view name);
  // `from` "" means any state. Transitions are tried in the order added, any-state ones first; at most
  // one fires per frame. With an exit time, it fires only once normalized time reaches `exitTime` (on a
  // looping clip with exitTime < 1: each time a loop passes that point), and its conditions hold.
  // An any-state transition never re-enters the current state unless it consumes a trigger.
  bool AddTransition(std::string_view from, std::string_view to, std::vector<AnimatorCondition> conditions,
                     bool hasExitTime = false, float exitTime = 1.0f);

  // Enters a state at its start; its events at time 0 fire in the next update.
  bool Play(std::string_view stateName);
  // "" before any state has been entered.
  const std::string& CurrentState() const;
  bool IsInState(std::string_view name) const { return CurrentState() == name; }
  // Time in the current state over its clip's length; the whole part counts completed loops, and a
  // non-looping clip keeps counting past 1 while it holds its last frame.
  float NormalizedTime() const;

  void OnStart() override;
  void OnUpdate() override;

 private:
  enum class ParamType { Unset, Bool, Int, Float, Trigger };
  struct Param {
    ParamType type = ParamType::Unset;
    bool flag = false;  // bool and trigger
    int integer = 0;
    float value = 0.0f;
    float velocity = 0.0f;  // of the damped float
  };
  struct ClipEvent {
    float time;
    std::string name;
  };
  struct Clip {
    std::string name;
    double length;
    bool loop;
    std::vector<ClipEvent> events;  // by time, then in the order added
  };
  struct Condition {
    size_t param;
    ConditionKind kind;
    float threshold;
  };
  struct Transition {
    int from;  // -1: any state
    int to;
    std::vector<Condition> conditions;
    bool hasExitTime;
    float exitTime;
    bool consumesTrigger;
  };
  struct State {
    std::string name;
    size_t clip;
  };

  Param* FindParam(std::string_view name);
  const Param* FindParam(std::string_view name) const;
  // The parameter for `name`, created (unset) when unknown.
  size_t ParamIndex(std::string_view name);
  Param* ParamForSet(std::string_view name, ParamType type);
  int FindState(std::string_view name) const;
  int FindClip(std::string_view name) const;
  void Enter(int state);
  // Fires the events of the current clip in [from, to] (or (from, to] unless `inclusive`). Returns
  // false when a listener moved the animator to another state.
  bool FireEvents(double from, double to, bool inclusive);
  bool ConditionsHold(const Transition& t) const;
  bool ExitTimeReached(const Transition& t, double previousTime) const;
  bool TryTransitions(double previousTime);

  std::vector<Clip> _clips;
  std::vector<State> _states;
  std::vector<Transition> _transitions;
  std::vector<Param> _params;
  std::map<std::string, size_t, std::less<>> _paramIndex;
  int _defaultState = -1;
  int _current = -1;
  double _time = 0.0;
  // Events at time 0 of the entered state are still to fire.
  bool _entryPending = false;
  // Counts state entries, so event listeners that change the state are noticed.
  uint64_t _entries = 0;
};

}  // namespace engine
