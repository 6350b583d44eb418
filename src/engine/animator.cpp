/*
 * Runs a state machine whose states each play a timed clip. Each update advances the time in the
 * current state, sends the clip events passed on the way, then tries the transitions, whose
 * conditions read the parameters. Every state change goes through Enter, which rewinds the time
 * and bumps a counter that tells FireEvents when a listener has changed the state. Clips, states
 * and parameters refer to each other by index; they are only ever appended, so an index stays good
 * while pointers into the vectors do not.
 */
#include "engine/animator.h"

#include <algorithm>
#include <cmath>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace engine {

namespace {
// More loops than this in one frame are skipped rather than replayed event by event.
constexpr double kMaxPassesPerFrame = 1000.0;
// CurrentState returns a reference, so the answer for no state needs an object that outlives the
// call.
const std::string kNoState;

// The names must stay in the order of ParamType, whose value is the index.
const char* TypeName(int type) {
  static const char* const names[] = {"unset", "bool", "int", "float", "trigger"};
  return names[type];
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameters

Animator::Param* Animator::FindParam(std::string_view name) {
  auto it = _paramIndex.find(name);
  return it == _paramIndex.end() ? nullptr : &_params[it->second];
}

const Animator::Param* Animator::FindParam(std::string_view name) const {
  auto it = _paramIndex.find(name);
  return it == _paramIndex.end() ? nullptr : &_params[it->second];
}

// Returns an index because emplace_back may move the parameters. AddTransition also comes here, so
// a parameter can exist as Unset before its first set.
size_t Animator::ParamIndex(std::string_view name) {
  auto it = _paramIndex.find(name);
  if (it != _paramIndex.end()) return it->second;
  _params.emplace_back();
  _paramIndex.emplace(std::string(name), _params.size() - 1);
  return _params.size() - 1;
}

// The first setter fixes the type, also for a parameter that a transition has already created.
// Null tells the setter to change nothing.
Animator::Param* Animator::ParamForSet(std::string_view name, ParamType type) {
  Param& p = _params[ParamIndex(name)];
  if (p.type == ParamType::Unset) p.type = type;
  if (p.type != type) {
    GetWorld().Log().Warning("animator on {}: parameter '{}' is of type {}, not {}; not set", Owner().Path(), name,
                             TypeName(static_cast<int>(p.type)), TypeName(static_cast<int>(type)));
    return nullptr;
  }
  return &p;
}

void Animator::SetBool(std::string_view name, bool value) {
  if (Param* p = ParamForSet(name, ParamType::Bool)) p->flag = value;
}

bool Animator::GetBool(std::string_view name) const {
  const Param* p = FindParam(name);
  return p && p->type == ParamType::Bool && p->flag;
}

void Animator::SetInteger(std::string_view name, int value) {
  if (Param* p = ParamForSet(name, ParamType::Int)) p->integer = value;
}

int Animator::GetInteger(std::string_view name) const {
  const Param* p = FindParam(name);
  return p && p->type == ParamType::Int ? p->integer : 0;
}

void Animator::SetFloat(std::string_view name, float value) {
  if (Param* p = ParamForSet(name, ParamType::Float)) {
    p->value = value;
    // Drops the speed left by damped calls, so the next one starts from rest.
    p->velocity = 0.0f;
  }
}

void Animator::SetFloat(std::string_view name, float target, float dampTime, float deltaTime) {
  Param* p = ParamForSet(name, ParamType::Float);
  if (!p) return;
  // Written as a negation so that a NaN damping time also jumps straight to the target.
  if (!(dampTime > 0.0f)) {
    p->value = target;
    p->velocity = 0.0f;
    return;
  }
  if (!(deltaTime > 0.0f)) return;
  // Critically damped spring, integrated exactly enough for any frame length (the exponential is
  // approximated by its Padé-like series).
  const float omega = 2.0f / dampTime;
  // From 0 at rest toward 10 with dampTime 0.5 and deltaTime 0.1: omega is 4, x is 0.4, decay is
  // about 0.670, change is -10 and temp is -4. The new value is 10 - 14 * 0.670, about 0.62, and
  // the velocity about 10.7, which the next call carries on from.
  const float x = omega * deltaTime;
  const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  const float change = p->value - target;
  const float temp = (p->velocity + omega * change) * deltaTime;
  float velocity = (p->velocity - omega * temp) * decay;
  float value = target + (change + temp) * decay;
  // Never overshoot the target.
  if ((p->value < target) == (value > target)) {
    value = target;
    velocity = 0.0f;
  }
  p->value = value;
  p->velocity = velocity;
}

float Animator::GetFloat(std::string_view name) const {
  const Param* p = FindParam(name);
  return p && p->type == ParamType::Float ? p->value : 0.0f;
}

void Animator::SetTrigger(std::string_view name) {
  if (Param* p = ParamForSet(name, ParamType::Trigger)) p->flag = true;
}

void Animator::ResetTrigger(std::string_view name) {
  if (Param* p = ParamForSet(name, ParamType::Trigger)) p->flag = false;
}

bool Animator::GetTrigger(std::string_view name) const {
  const Param* p = FindParam(name);
  return p && p->type == ParamType::Trigger && p->flag;
}

// ---------------------------------------------------------------------------------------------
// Clips, states, transitions

int Animator::FindClip(std::string_view name) const {
  for (size_t i = 0; i < _clips.size(); ++i)
    if (_clips[i].name == name) return static_cast<int>(i);
  return -1;
}

int Animator::FindState(std::string_view name) const {
  for (size_t i = 0; i < _states.size(); ++i)
    if (_states[i].name == name) return static_cast<int>(i);
  return -1;
}

bool Animator::AddClip(std::string name, float length, bool loop) {
  if (name.empty() || FindClip(name) >= 0) {
    GetWorld().Log().Error("animator on {}: clip name '{}' is empty or taken", Owner().Path(), name);
    return false;
  }
  // The length is a divisor in NormalizedTime, FireEvents and ExitTimeReached, so zero, negative
  // and NaN must not get in.
  if (!(length > 0.0f) || !std::isfinite(length)) {
    GetWorld().Log().Error("animator on {}: clip '{}' needs a positive length (got {})", Owner().Path(), name, length);
    return false;
  }
  _clips.push_back({std::move(name), static_cast<double>(length), loop, {}});
  return true;
}

bool Animator::AddEvent(std::string_view clipName, float time, std::string eventName) {
  const int c = FindClip(clipName);
  if (c < 0) {
    GetWorld().Log().Error("animator on {}: no clip '{}' for event '{}'", Owner().Path(), clipName, eventName);
    return false;
  }
  Clip& clip = _clips[static_cast<size_t>(c)];
  if (!(time >= 0.0f) || static_cast<double>(time) > clip.length || eventName.empty()) {
    GetWorld().Log().Error("animator on {}: event '{}' at {} s is outside clip '{}' (0..{} s) or unnamed",
                           Owner().Path(), eventName, time, clipName, clip.length);
    return false;
  }
  // FireEvents stops at the first event past its range, which needs this order by time. With
  // upper_bound, events at equal times keep the order they were added in.
  auto at = std::upper_bound(clip.events.begin(), clip.events.end(), time,
                             [](float t, const ClipEvent& e) { return t < e.time; });
  clip.events.insert(at, {time, std::move(eventName)});
  return true;
}

bool Animator::AddState(std::string name, std::string_view clipName) {
  const int c = FindClip(clipName);
  if (name.empty() || FindState(name) >= 0 || c < 0) {
    GetWorld().Log().Error("animator on {}: state '{}' refused (empty or taken name, or no clip '{}')", Owner().Path(),
                           name, clipName);
    return false;
  }
  // Holds the clip's index, so several states may share one clip.
  _states.push_back({std::move(name), static_cast<size_t>(c)});
  return true;
}

bool Animator::SetDefaultState(std::string_view name) {
  const int s = FindState(name);
  if (s < 0) {
    GetWorld().Log().Error("animator on {}: no state '{}' to make the default", Owner().Path(), name);
    return false;
  }
  // Used only when no state has been entered yet; a running animator stays where it is.
  _defaultState = s;
  return true;
}

bool Animator::AddTransition(std::string_view from, std::string_view to, std::vector<AnimatorCondition> conditions,
                             bool hasExitTime, float exitTime) {
  // -1 stands for any state when the name is empty and for not found otherwise, so the check below
  // looks at the name too.
  const int f = from.empty() ? -1 : FindState(from);
  const int t = FindState(to);
  if ((!from.empty() && f < 0) || t < 0) {
    GetWorld().Log().Error("animator on {}: transition '{}' -> '{}' names an unknown state", Owner().Path(), from, to);
    return false;
  }
  if (hasExitTime && (!(exitTime >= 0.0f) || !std::isfinite(exitTime))) {
    GetWorld().Log().Error("animator on {}: transition '{}' -> '{}' needs an exit time >= 0 (got {})", Owner().Path(),
                           from, to, exitTime);
    return false;
  }
  if (f < 0 && !hasExitTime && conditions.empty()) {
    GetWorld().Log().Error("animator on {}: any-state transition to '{}' has no condition and would fire every frame",
                           Owner().Path(), to);
    return false;
  }
  Transition tr{f, t, {}, hasExitTime, exitTime, false};
  for (auto& c : conditions) {
    if (c.parameter.empty()) {
      GetWorld().Log().Error("animator on {}: transition '{}' -> '{}' has a condition without a parameter",
                             Owner().Path(), from, to);
      return false;
    }
    tr.conditions.push_back({ParamIndex(c.parameter), c.kind, c.threshold});
  }
  _transitions.push_back(std::move(tr));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Playing

bool Animator::Play(std::string_view stateName) {
  const int s = FindState(stateName);
  if (s < 0) {
    GetWorld().Log().Error("animator on {}: no state '{}' to play", Owner().Path(), stateName);
    return false;
  }
  // Also restarts the state when it is already the current one.
  Enter(s);
  return true;
}

const std::string& Animator::CurrentState() const {
  return _current < 0 ? kNoState : _states[static_cast<size_t>(_current)].name;
}

float Animator::NormalizedTime() const {
  if (_current < 0) return 0.0f;
  // Five seconds into a clip of 2 s give 2.5: two full loops and half of the third.
  return static_cast<float>(_time / _clips[_states[static_cast<size_t>(_current)].clip].length);
}

void Animator::Enter(int state) {
  _current = state;
  _time = 0.0;
  _entryPending = true;
  // Counted even when the same state is entered again, which comparing _current would miss.
  ++_entries;
}

void Animator::OnStart() {
  // A state chosen with Play before the start is kept.
  if (_current < 0 && !_states.empty()) Enter(_defaultState >= 0 ? _defaultState : 0);
}

void Animator::OnUpdate() {
  if (_current < 0) {
    if (_states.empty()) return;
    // Catches an animator that had no states yet when it started.
    Enter(_defaultState >= 0 ? _defaultState : 0);
  }
  const float scaled = GetWorld().Time().DeltaTime() * Speed;
  const double dt = scaled > 0.0f ? scaled : 0.0;  // also NaN
  const double previous = _time;
  _time += dt;
  // Taken and cleared before any event goes out: a listener that calls Play sets the flag again,
  // and it must survive until the next update for the new state's events at time 0 to fire.
  const bool entry = _entryPending;
  _entryPending = false;
  // After a listener changed the state, `previous` belongs to the old one, so transitions wait for
  // the next update.
  if (!FireEvents(previous, _time, entry)) return;
  if (TryTransitions(previous)) {
    // The events at time 0 fire right here, in the frame of the transition, so the flag is cleared
    // to keep the next update from sending them again.
    _entryPending = false;
    FireEvents(0.0, 0.0, true);
  }
}

// Each event is placed at pass * length + its time on the state's running clock. For a looping
// clip of 2 s with an event at 0.5, going from 1.8 to 4.6 covers passes 0 to 2: 0.5 is already
// behind, while 2.5 and 4.5 fire. Excluding `from` keeps an event exactly on a frame boundary from
// firing twice.
bool Animator::FireEvents(double from, double to, bool inclusive) {
  const Clip& clip = _clips[_states[static_cast<size_t>(_current)].clip];
  if (clip.events.empty()) return true;
  const size_t clipIndex = _states[static_cast<size_t>(_current)].clip;
  const uint64_t entries = _entries;
  // Copied along with the clip index, since a listener that adds clips may leave the `clip`
  // reference dangling.
  const double length = clip.length;
  double firstPass = 0.0;
  double lastPass = 0.0;
  if (clip.loop) {
    firstPass = std::floor(from / length);
    lastPass = std::floor(to / length);
    firstPass = std::max(firstPass, lastPass - kMaxPassesPerFrame);
  } else {
    // The clock runs on past the end of a clip that does not loop. Once `from` is beyond the
    // length too, no event lies in the range.
    to = std::min(to, length);
  }
  for (double pass = firstPass; pass <= lastPass; ++pass) {
    // The size and the element are read afresh each time because a listener may have grown the
    // vector. For the same reason `e` must not be used after the send.
    for (size_t i = 0; i < _clips[clipIndex].events.size(); ++i) {
      const ClipEvent& e = _clips[clipIndex].events[i];
      const double at = pass * length + e.time;
      if (at > to) break;
      if (at < from || (at == from && !inclusive)) continue;
      // Copied: a listener may add events to this clip.
      const std::string name = e.name;
      Owner().SendAnimationEvent(name);
      // The remaining events belong to a state that was left or restarted, or to a component being
      // destroyed.
      if (_entries != entries || IsDestroying()) return false;
    }
  }
  return true;
}

// All conditions must hold, and an empty list does. A parameter never set reads as false and 0, so
// IfNot on it passes.
bool Animator::ConditionsHold(const Transition& t) const {
  for (const Condition& c : t.conditions) {
    const Param& p = _params[c.param];
    const double number = p.type == ParamType::Int ? static_cast<double>(p.integer) : static_cast<double>(p.value);
    bool ok = false;
    switch (c.kind) {
      case ConditionKind::If:
        ok = p.flag;
        break;
      case ConditionKind::IfNot:
        ok = !p.flag;
        break;
      case ConditionKind::Greater:
        ok = number > c.threshold;
        break;
      case ConditionKind::Less:
        ok = number < c.threshold;
        break;
      case ConditionKind::Equals:
        // An int is compared with the rounded threshold: 2.6 matches 3. A float must match
        // exactly.
        ok = p.type == ParamType::Int ? p.integer == std::lround(c.threshold) : number == c.threshold;
        break;
      case ConditionKind::NotEqual:
        ok = p.type == ParamType::Int ? p.integer != std::lround(c.threshold) : number != c.threshold;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool Animator::ExitTimeReached(const Transition& t, double previousTime) const {
  const Clip& clip = _clips[_states[static_cast<size_t>(_current)].clip];
  const double now = _time / clip.length;
  // Here the test stays true once the point is reached, so the transition can wait for its
  // conditions. An exit time of 1.5 on a looping clip means one and a half loops after entry. The
  // 1e-9 absorbs rounding in the summed time.
  if (!clip.loop || t.exitTime >= 1.0f) return now + 1e-9 >= t.exitTime;
  // Looping: the point exitTime + k was passed during this frame.
  const double before = previousTime / clip.length;
  // With exitTime 0.75, going from 1.7 to 1.8 raises the floor from 0 to 1, so the point was
  // passed. From 1.8 to 1.9 it stays 1; conditions that begin to hold only then wait for the next
  // loop, at 2.75.
  return std::floor(now + 1e-9 - t.exitTime) > std::floor(before + 1e-9 - t.exitTime);
}

bool Animator::TryTransitions(double previousTime) {
  for (int round = 0; round < 2; ++round) {
    // Round 0 takes the any-state transitions, round 1 those leaving the current state.
    const int from = round == 0 ? -1 : _current;
    for (const Transition& t : _transitions) {
      if (t.from != from) continue;
      // Worked out at each try because a parameter may still have had no type when the transition
      // was added.
      bool consumes = false;
      for (const Condition& c : t.conditions)
        if (_params[c.param].type == ParamType::Trigger) consumes = true;
      // An any-state transition held by a bool would otherwise restart its target every frame.
      if (t.from < 0 && t.to == _current && !consumes) continue;
      if (t.hasExitTime && !ExitTimeReached(t, previousTime)) continue;
      if (!ConditionsHold(t)) continue;
      // Triggers are cleared only once the whole transition is sure to fire; one that fails
      // another test leaves them set for later frames.
      for (const Condition& c : t.conditions)
        if (_params[c.param].type == ParamType::Trigger) _params[c.param].flag = false;
      Enter(t.to);
      // Returning at once limits a frame to one transition and ends the loop before `t` is
      // compared with a state that is no longer current.
      return true;
    }
  }
  return false;
}

}  // namespace engine
