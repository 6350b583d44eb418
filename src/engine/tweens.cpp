/*
 * Runs a world's tweens from a vector of slots reused through a free list; a handle names a slot
 * by index and generation, so it goes stale once the slot is freed. Creation fills a slot, and
 * from the next frame on Update advances it: wait out the delay, read the start value, add time,
 * count passes, ease, apply the value, call OnUpdate, and finish when the last pass ends.
 * Callbacks may create or kill tweens, so after calling one the code looks the slot up again and
 * checks its generation.
 */
#include "engine/tweens.h"

#include <algorithm>
#include <cmath>

#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/transform.h"
#include "engine/world.h"

namespace engine {

namespace {
// Float frame deltas summed over a duration land a hair short of it; this much counts as arrived.
constexpr double kArrive = 1e-6;

// Returns the ends exactly instead of through rounding, which lets a finished tween land on its
// end value. Progress is not clamped, so an ease that overshoots carries the value past the end:
// from 0 to 10 at 1.1 gives 11.
float Mix(float a, float b, float e) {
  if (e == 0.0f) return a;
  if (e == 1.0f) return b;
  return a * (1.0f - e) + b * e;
}
Vector3 Mix(const Vector3& a, const Vector3& b, float e) {
  return {Mix(a.x, b.x, e), Mix(a.y, b.y, e), Mix(a.z, b.z, e)};
}
Vector4 FromQuaternion(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
// The quaternion constructor takes w first, while the vector holds it last.
Quaternion ToQuaternion(const Vector4& v) { return Quaternion(v.w, v.x, v.y, v.z); }
Quaternion Mix(const Quaternion& a, const Quaternion& b, float e) {
  if (e == 0.0f) return a;
  if (e == 1.0f) return b;
  return glm::normalize(glm::slerp(a, b, e));
}

// Scrambles the bits so that neighbouring inputs give unrelated results. The arithmetic is
// unsigned and meant to wrap.
uint64_t Hash(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
// A repeatable value in [-1, 1] for step `k`, axis `axis` of a shake.
float Signed(uint64_t seed, int k, int axis) {
  // With axes 0 to 2, step * 4 + axis gives each pair its own input: step 1, axis 2 is 6. Below,
  // the top 24 bits, which a float holds exactly, are scaled to 0..2 and shifted down by 1.
  const uint64_t h = Hash(seed ^ (static_cast<uint64_t>(k) * 4 + static_cast<uint64_t>(axis)) * 0xd6e8feb86659fd93ull);
  return static_cast<float>(h >> 40) / static_cast<float>(1ull << 23) - 1.0f;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Handle

bool Tween::IsActive() const {
  // A slot stays live after its target is destroyed until Advance next visits it, so the target is
  // checked here as well.
  const auto* s = Tweens::SlotOf(*this);
  return s && (!s->hasTarget || s->target);
}

void Tween::Kill(bool complete) {
  if (Tweens::SlotOf(*this)) _owner->Kill(_index, complete);
}

Tween& Tween::SetEase(Ease ease) {
  if (auto* s = Tweens::SlotOf(*this)) s->ease = ease;
  return *this;
}

Tween& Tween::SetDelay(float seconds) {
  if (auto* s = Tweens::SlotOf(*this)) {
    // Written as a negation so that NaN, which fails the comparison, is caught too.
    if (!(seconds >= 0.0f)) {
      _owner->_world.Log().Warning("tween delay must be >= 0 (got {}); using 0", seconds);
      seconds = 0.0f;
    }
    // Replaces whatever is left of the wait, so a call halfway through the delay starts the wait
    // over.
    if (!s->started) s->delay = seconds;
  }
  return *this;
}

Tween& Tween::SetUnscaled(bool unscaled) {
  if (auto* s = Tweens::SlotOf(*this)) s->unscaled = unscaled;
  return *this;
}

Tween& Tween::SetLoops(int count, LoopType type) {
  if (auto* s = Tweens::SlotOf(*this)) {
    if (count == 0 || count < -1) {
      _owner->_world.Log().Warning("tween loop count must be positive or -1 (got {}); using 1", count);
      count = 1;
    }
    s->loops = count;
    s->loopType = type;
  }
  return *this;
}

Tween& Tween::OnComplete(std::function<void()> callback) {
  if (Tweens::SlotOf(*this)) _owner->CallbacksOf(_index).onComplete = std::move(callback);
  return *this;
}

Tween& Tween::OnUpdate(std::function<void()> callback) {
  if (auto* s = Tweens::SlotOf(*this)) {
    // The flag lets Advance pass over tweens without an update callback without touching the
    // callback storage.
    s->hasOnUpdate = static_cast<bool>(callback);
    _owner->CallbacksOf(_index).onUpdate = std::move(callback);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Creation

Tweens::Tweens(World& world) : _world(world) {}
Tweens::~Tweens() = default;

Tweens::Slot* Tweens::Find(const Tween& h) {
  // The owner is compared too, since a handle from another world can carry an index and generation
  // that also exist here.
  if (h._owner != this || !Alive(h._index, h._generation)) return nullptr;
  return &_slots[h._index];
}

const Tweens::Slot* Tweens::Find(const Tween& h) const {
  if (h._owner != this || !Alive(h._index, h._generation)) return nullptr;
  return &_slots[h._index];
}

float Tweens::CheckDuration(float duration) {
  // NaN fails the first test and infinity the second; with an infinite duration the progress would
  // stay at 0 and the tween would never end.
  if (duration >= 0.0f && std::isfinite(duration)) return duration;
  _world.Log().Warning("tween duration must be >= 0 (got {}); using 0", duration);
  return 0.0f;
}

// Takes the most recently freed slot or grows the vector, adding callback storage one chunk at a
// time: index 255 still fits the first chunk, 256 opens the second.
uint32_t Tweens::Allocate(float duration, Object* target) {
  uint32_t index;
  if (!_free.empty()) {
    index = _free.back();
    _free.pop_back();
  } else {
    index = static_cast<uint32_t>(_slots.size());
    _slots.emplace_back();
    if (index / kChunk >= _callbacks.size()) _callbacks.push_back(std::make_unique<Callbacks[]>(kChunk));
  }
  Slot& s = _slots[index];
  // The generation survives the reset; starting again from 0 would let old handles match the new
  // tween.
  const uint32_t generation = s.generation;
  s = Slot{};
  s.generation = generation;
  s.live = true;
  s.duration = CheckDuration(duration);
  // This also covers a slot reused in the middle of Update: its index may still lie ahead in the
  // pass, but the frame test in Advance holds it back.
  s.firstFrame = _world.Frame() + 1;
  if (target) {
    s.hasTarget = true;
    s.target = target;
  }
  return index;
}

// Raising the generation makes every handle to this tween stale at once. If one of the slot's
// setters is still running, clearing the callbacks is left to CallSetter, since it would destroy
// the function being executed.
void Tweens::Free(uint32_t index) {
  Slot& s = _slots[index];
  s.live = false;
  ++s.generation;
  s.target = nullptr;
  s.transform = nullptr;
  s.hasOnUpdate = false;
  if (s.busy > 0) {
    s.releaseLater = true;
    return;
  }
  Release(index);
}

void Tweens::Release(uint32_t index) {
  _slots[index].releaseLater = false;
  Callbacks& c = CallbacksOf(index);
  c.setFloat = nullptr;
  c.setColor = nullptr;
  c.onUpdate = nullptr;
  c.onComplete = nullptr;
  // The index becomes available only here, after the callbacks are gone, so a slot whose setter is
  // running cannot be handed to a new tween.
  _free.push_back(index);
}

Tween Tweens::Value(float from, float to, float duration, std::function<void(float)> setter) {
  return Value(nullptr, from, to, duration, std::move(setter));
}

Tween Tweens::Value(Object* target, float from, float to, float duration, std::function<void(float)> setter) {
  if (!setter) {
    _world.Log().Error("value tween refused: no setter");
    return {};
  }
  const uint32_t i = Allocate(duration, target);
  Slot& s = _slots[i];
  s.kind = Kind::Float;
  s.from.x = from;
  s.to.x = to;
  CallbacksOf(i).setFloat = std::move(setter);
  return HandleOf(i);
}

Tween Tweens::Color(const engine::Color& from, const engine::Color& to, float duration,
                    std::function<void(const engine::Color&)> setter) {
  return Color(nullptr, from, to, duration, std::move(setter));
}

Tween Tweens::Color(Object* target, const engine::Color& from, const engine::Color& to, float duration,
                    std::function<void(const engine::Color&)> setter) {
  if (!setter) {
    _world.Log().Error("colour tween refused: no setter");
    return {};
  }
  const uint32_t i = Allocate(duration, target);
  Slot& s = _slots[i];
  s.kind = Kind::Color;
  s.from = {from.r, from.g, from.b, from.a};
  s.to = {to.r, to.g, to.b, to.a};
  CallbacksOf(i).setColor = std::move(setter);
  return HandleOf(i);
}

// The target is the scene object, so KillTweensOf and IsTweening must be given that object. Its
// lifetime also guards the transform pointer: Advance and Kill check the target before the pointer
// is used.
Tween Tweens::TransformTween(Transform& transform, Kind kind, Channel channel, float duration, const Vector4& to) {
  const uint32_t i = Allocate(duration, &transform.Owner());
  Slot& s = _slots[i];
  s.kind = kind;
  s.channel = channel;
  s.transform = &transform;
  s.fromCurrent = true;
  s.to = to;
  return HandleOf(i);
}

// Expects a handle just returned by TransformTween, as the index is used without a lookup.
// Clearing fromCurrent makes Begin keep this start.
Tween Tweens::StartingAt(Tween t, const Vector3& from) {
  _slots[t._index].from = Vector4(from, 0.0f);
  _slots[t._index].fromCurrent = false;
  return t;
}

Tween Tweens::Move(Transform& transform, const Vector3& to, float duration) {
  return TransformTween(transform, Kind::Vector, Channel::Position, duration, Vector4(to, 0.0f));
}

Tween Tweens::Move(Transform& transform, const Vector3& from, const Vector3& to, float duration) {
  return StartingAt(Move(transform, to, duration), from);
}

Tween Tweens::MoveLocal(Transform& transform, const Vector3& to, float duration) {
  return TransformTween(transform, Kind::Vector, Channel::LocalPosition, duration, Vector4(to, 0.0f));
}

Tween Tweens::MoveLocal(Transform& transform, const Vector3& from, const Vector3& to, float duration) {
  return StartingAt(MoveLocal(transform, to, duration), from);
}

Tween Tweens::Scale(Transform& transform, const Vector3& to, float duration) {
  return TransformTween(transform, Kind::Vector, Channel::LocalScale, duration, Vector4(to, 0.0f));
}

Tween Tweens::Scale(Transform& transform, const Vector3& from, const Vector3& to, float duration) {
  return StartingAt(Scale(transform, to, duration), from);
}

Tween Tweens::Rotate(Transform& transform, const Quaternion& to, float duration) {
  return TransformTween(transform, Kind::Rotation, Channel::Rotation, duration, FromQuaternion(glm::normalize(to)));
}

Tween Tweens::Rotate(Transform& transform, const Vector3& e, float duration) {
  return Rotate(transform, EulerDegrees(e.x, e.y, e.z), duration);
}

Tween Tweens::RotateLocal(Transform& transform, const Quaternion& to, float duration) {
  return TransformTween(transform, Kind::Rotation, Channel::LocalRotation, duration,
                        FromQuaternion(glm::normalize(to)));
}

Tween Tweens::RotateLocal(Transform& transform, const Vector3& e, float duration) {
  return RotateLocal(transform, EulerDegrees(e.x, e.y, e.z), duration);
}

Tween Tweens::Oscillate(Transform& transform, Kind kind, Channel channel, float duration, const Vector3& strength,
                        int vibrato) {
  if (vibrato < 1) {
    _world.Log().Warning("shake vibrato must be >= 1 (got {}); using 1", vibrato);
    vibrato = 1;
  }
  Tween t = TransformTween(transform, kind, channel, duration, Vector4(strength, 0.0f));
  Slot& s = _slots[t._index];
  // The number of key points over the whole duration: 10 a second for 0.5 seconds gives 5. At
  // least 2 are needed so that one lies between the two resting ends. The slot's duration is used
  // because it has already been checked.
  s.shakeSteps = std::max(2, static_cast<int>(std::lround(static_cast<double>(vibrato) * s.duration)));
  return t;
}

Tween Tweens::Shake(Transform& transform, Channel channel, float duration, const Vector3& strength, int vibrato,
                    float randomness) {
  Tween t = Oscillate(transform, Kind::Shake, channel, duration, strength, vibrato);
  Slot& s = _slots[t._index];
  // Degrees become a blend weight, 90 giving 0.5. A value that is not finite counts as 0, because
  // clamp would let NaN through.
  s.randomness = std::clamp(std::isfinite(randomness) ? randomness : 0.0f, 0.0f, 180.0f) / 180.0f;
  // Drawn at creation, so the sequence of draws follows the order tweens are made in.
  s.seed = _world.Random().Next();
  return t;
}

Tween Tweens::ShakePosition(Transform& transform, float duration, const Vector3& strength, int vibrato,
                            float randomness) {
  return Shake(transform, Channel::LocalPosition, duration, strength, vibrato, randomness);
}

Tween Tweens::ShakeRotation(Transform& transform, float duration, const Vector3& strength, int vibrato,
                            float randomness) {
  return Shake(transform, Channel::LocalRotation, duration, strength, vibrato, randomness);
}

Tween Tweens::ShakeScale(Transform& transform, float duration, const Vector3& strength, int vibrato, float randomness) {
  return Shake(transform, Channel::LocalScale, duration, strength, vibrato, randomness);
}

Tween Tweens::PunchScale(Transform& transform, const Vector3& punch, float duration, int vibrato, float elasticity) {
  Tween t = Oscillate(transform, Kind::Punch, Channel::LocalScale, duration, punch, vibrato);
  Slot& s = _slots[t._index];
  // Punches keep their elasticity in the randomness field, and Key reads it as the size of the
  // back swing.
  s.randomness = std::clamp(std::isfinite(elasticity) ? elasticity : 1.0f, 0.0f, 1.0f);
  return t;
}

// ---------------------------------------------------------------------------------------------
// Queries and kills

size_t Tweens::KillTweensOf(const Object* target, bool complete) {
  if (!target) return 0;
  // Collected before the first kill, so tweens that completion callbacks start for the same target
  // are left running.
  std::vector<Tween> matches;
  for (uint32_t i = 0; i < _slots.size(); ++i) {
    const Slot& s = _slots[i];
    if (s.live && s.hasTarget && s.target.Get() == target) matches.push_back(HandleOf(i));
  }
  // Completion callbacks may start or kill tweens; the handles skip any that are already gone.
  size_t killed = 0;
  for (Tween& t : matches)
    if (Find(t)) {
      Kill(t._index, complete);
      ++killed;
    }
  return killed;
}

size_t Tweens::KillAll(bool complete) {
  // As in KillTweensOf, tweens started by completion callbacks are not in the list, so some may be
  // running afterwards.
  std::vector<Tween> all;
  for (uint32_t i = 0; i < _slots.size(); ++i)
    if (_slots[i].live) all.push_back(HandleOf(i));
  size_t killed = 0;
  for (Tween& t : all)
    if (Find(t)) {
      Kill(t._index, complete);
      ++killed;
    }
  return killed;
}

bool Tweens::IsTweening(const Object* target) const {
  if (!target) return false;
  for (const Slot& s : _slots)
    if (s.live && s.hasTarget && s.target.Get() == target) return true;
  return false;
}

size_t Tweens::ActiveCount() const {
  size_t n = 0;
  for (const Slot& s : _slots)
    if (s.live && (!s.hasTarget || s.target)) ++n;
  return n;
}

void Tweens::Kill(uint32_t index, bool complete) {
  Slot& s = _slots[index];
  // Once the target is gone the transform pointer may dangle, so even a completing kill just frees
  // the slot and runs no callbacks.
  if (!complete || (s.hasTarget && !s.target)) {
    Free(index);
    return;
  }
  Complete(index);
}

// ---------------------------------------------------------------------------------------------
// The frame

template <class F, class... A>
bool Tweens::CallSetter(uint32_t index, F Callbacks::*member, A&&... args) {
  const uint32_t generation = _slots[index].generation;
  // A count instead of a flag, because a setter can enter its own slot again, for instance by
  // killing its tween with completion. Only the outermost return brings it to 0 and releases the
  // slot.
  ++_slots[index].busy;
  // Callbacks never move, and a slot freed meanwhile keeps them until this returns.
  if (const F& fn = CallbacksOf(index).*member) fn(std::forward<A>(args)...);
  Slot& s = _slots[index];  // the slot vector may have grown
  if (--s.busy == 0 && s.releaseLater) Release(index);
  return Alive(index, generation);
}

bool Tweens::CallOnUpdate(uint32_t index) {
  const uint32_t generation = _slots[index].generation;
  // Running from a local means that a callback which kills its own tween, and so clears the stored
  // functions, does not destroy itself. No busy count is needed here.
  std::function<void()> fn = std::move(CallbacksOf(index).onUpdate);
  CallbacksOf(index).onUpdate = nullptr;
  fn();
  if (!Alive(index, generation)) return false;
  // Put it back unless the callback installed a new one.
  if (!CallbacksOf(index).onUpdate) CallbacksOf(index).onUpdate = std::move(fn);
  return true;
}

void Tweens::Update() {
  const engine::Time& time = _world.Time();
  const uint64_t frame = _world.Frame();
  const float dt = time.DeltaTime();
  const float unscaledDt = time.UnscaledDeltaTime();
  // Tweens made by callbacks during this pass start next frame, so the end point is fixed here.
  const uint32_t n = static_cast<uint32_t>(_slots.size());
  for (uint32_t i = 0; i < n; ++i) Advance(i, frame, dt, unscaledDt);
}

Vector4 Tweens::ReadChannel(const Transform& t, Channel channel) {
  switch (channel) {
    case Channel::Position:
      return Vector4(t.Position(), 0.0f);
    case Channel::LocalPosition:
      return Vector4(t.LocalPosition(), 0.0f);
    case Channel::LocalScale:
      return Vector4(t.LocalScale(), 0.0f);
    case Channel::Rotation:
      return FromQuaternion(t.Rotation());
    case Channel::LocalRotation:
      return FromQuaternion(t.LocalRotation());
    case Channel::None:
      break;
  }
  return Vector4(0.0f);
}

// Called once per tween, when its delay is over or when Complete cuts the wait short. Value and
// colour tweens have no transform and keep the start given at creation.
void Tweens::Begin(Slot& s) {
  s.started = true;
  if (!s.transform || s.channel == Channel::None) return;
  // Moves and scales given a start keep it; rotations, shakes and punches always start where they are.
  if (s.kind == Kind::Vector && !s.fromCurrent) return;
  s.from = ReadChannel(*s.transform, s.channel);
}

void Tweens::Advance(uint32_t index, uint64_t frame, float dt, float unscaledDt) {
  Slot& s = _slots[index];
  if (!s.live || frame < s.firstFrame) return;
  // Must come before anything that touches the transform, which is valid only while the target
  // exists.
  if (s.hasTarget && !s.target) {
    Free(index);
    return;
  }
  double step = s.unscaled ? unscaledDt : dt;
  if (!s.started) {
    s.delay -= static_cast<float>(step);
    if (s.delay > kArrive) return;
    // The part of the frame beyond the delay counts toward the first pass: with 0.1 left and a
    // step of 0.25, the tween starts 0.15 in.
    step = s.delay < 0.0f ? -s.delay : 0.0;
    s.delay = 0.0f;
    Begin(s);
  }
  bool finished = false;
  // Keeps the divisions below away from zero. Such a tween finishes on its first step, even when
  // set to loop forever.
  if (s.duration <= kArrive) {
    finished = true;
  } else {
    s.elapsed += step;
    if (s.elapsed + kArrive >= s.duration) {
      // A long frame can cover several passes. With duration 1, 3 loops and 2.5 elapsed in pass 0,
      // two passes are done and 0 + 2 is below 3, so the third goes on from 0.5; at 3.0 the count
      // reaches 3 and the tween ends.
      const double passes = std::floor((s.elapsed + kArrive) / s.duration);
      if (s.loops >= 0 && static_cast<double>(s.pass) + passes >= s.loops) {
        finished = true;
      } else {
        s.pass += static_cast<int64_t>(passes);
        // The tolerance can count a pass a hair before its end, which would leave a slightly
        // negative remainder.
        s.elapsed = std::max(0.0, s.elapsed - passes * s.duration);
      }
    }
  }
  float t = 1.0f;
  if (finished) {
    // Moves to the last pass so that the direction below is right however many were skipped: two
    // yoyo loops end in pass 1, which runs backward, so the ease is given 0.
    if (s.loops > 0) s.pass = s.loops - 1;
    s.elapsed = s.duration;
  } else {
    t = static_cast<float>(s.elapsed / s.duration);
  }
  const bool backward = s.loopType == LoopType::Yoyo && (s.pass & 1) != 0;
  const float e = Evaluate(s.ease, backward ? 1.0f - t : t);
  const uint32_t generation = s.generation;
  if (!Apply(index, e)) return;
  // Indexed afresh instead of through s, because a setter that creates tweens may have moved the
  // slots.
  if (_slots[index].hasOnUpdate && !CallOnUpdate(index)) return;
  if (finished && Alive(index, generation)) Finish(index);
}

bool Tweens::Apply(uint32_t index, float e) {
  Slot& s = _slots[index];
  switch (s.kind) {
    case Kind::Float:
      // The mixed value is computed before the call, so s is not read again once the setter may
      // have moved the slots.
      return CallSetter(index, &Callbacks::setFloat, Mix(s.from.x, s.to.x, e));
    case Kind::Color: {
      const engine::Color c{Mix(s.from.x, s.to.x, e), Mix(s.from.y, s.to.y, e), Mix(s.from.z, s.to.z, e),
                            Mix(s.from.w, s.to.w, e)};
      return CallSetter(index, &Callbacks::setColor, c);
    }
    case Kind::Vector: {
      const Vector3 v = Mix(Vector3(s.from), Vector3(s.to), e);
      switch (s.channel) {
        case Channel::Position:
          s.transform->SetPosition(v);
          break;
        case Channel::LocalPosition:
          s.transform->SetLocalPosition(v);
          break;
        case Channel::LocalScale:
          s.transform->SetLocalScale(v);
          break;
        default:
          break;
      }
      return true;
    }
    case Kind::Rotation: {
      const Quaternion q = Mix(ToQuaternion(s.from), ToQuaternion(s.to), e);
      if (s.channel == Channel::Rotation)
        s.transform->SetRotation(q);
      else
        s.transform->SetLocalRotation(q);
      return true;
    }
    case Kind::Shake:
    case Kind::Punch: {
      const Vector3 offset = Offset(s, e);
      switch (s.channel) {
        case Channel::LocalPosition:
          // Added to the saved start and not to the current position, so offsets do not pile up
          // from frame to frame. Other writes to this channel during the shake are overwritten.
          s.transform->SetLocalPosition(Vector3(s.from) + offset);
          break;
        case Channel::LocalScale:
          s.transform->SetLocalScale(Vector3(s.from) + offset);
          break;
        case Channel::LocalRotation: {
          const Quaternion original = ToQuaternion(s.from);
          // With no offset the start rotation is used directly, without the rounding of an Euler
          // product.
          s.transform->SetLocalRotation(
              offset == Vector3(0.0f) ? original : original * EulerDegrees(offset.x, offset.y, offset.z));
        } break;
        default:
          break;
      }
      return true;
    }
  }
  return true;
}

// The offset at key point k of 0..steps: zero at both ends, swinging with a linearly decaying amplitude.
Vector3 Tweens::Key(const Slot& s, int k) const {
  const int steps = s.shakeSteps;
  if (k <= 0 || k >= steps) return Vector3(0.0f);
  const Vector3 strength(s.to);
  if (s.kind == Kind::Punch) {
    // Full strength at key 1, then falling evenly. With 5 steps and elasticity 0.5, keys 1 to 4
    // come to 1, -0.375, 0.5 and -0.125 of the strength.
    const float decay = 1.0f - static_cast<float>(k - 1) / static_cast<float>(steps - 1);
    return strength * (decay * ((k & 1) ? 1.0f : -s.randomness));
  }
  // A shake's first swing is already reduced: with 5 steps, keys 1 to 4 have 0.8, 0.6, 0.4 and 0.2
  // of the amplitude.
  const float decay = 1.0f - static_cast<float>(k) / static_cast<float>(steps);
  Vector3 v;
  for (int a = 0; a < 3; ++a) {
    // Each axis starts on a random side and swings to the other side at every key point; the
    // randomness blends in a free pick.
    const float side = Signed(s.seed, 0, a) < 0.0f ? -1.0f : 1.0f;
    const float swing = (k & 1) ? side : -side;
    // Both parts lie within -1..1 and their weights add up to 1, so no axis goes beyond strength *
    // decay.
    v[a] = swing * (1.0f - s.randomness) + Signed(s.seed, k, a) * s.randomness;
  }
  return strength * v * decay;
}

// Finds the two key points around the progress and mixes them linearly: 0.5 with 5 steps is 2.5,
// halfway between keys 2 and 3. An ease that overshoots is held at the ends, where the offset is
// zero.
Vector3 Tweens::Offset(const Slot& s, float e) const {
  const float clamped = std::clamp(e, 0.0f, 1.0f);
  if (clamped <= 0.0f || clamped >= 1.0f) return Vector3(0.0f);
  const float at = clamped * static_cast<float>(s.shakeSteps);
  // The product can round up to the step count just below 1; the limit keeps k + 1 within the last
  // key.
  const int k = std::min(static_cast<int>(at), s.shakeSteps - 1);
  const float f = at - static_cast<float>(k);
  return Mix(Key(s, k), Key(s, k + 1), f);
}

void Tweens::Complete(uint32_t index) {
  Slot& s = _slots[index];
  // A tween killed during its delay has not read its start yet, and shakes, punches and yoyo
  // tweens ending backward need it as their final value.
  if (!s.started) Begin(s);
  // An endless tween has no last pass, so the current one decides the direction. Two yoyo loops
  // give last = 1, which is odd, so the tween ends on its start value. The progress goes to Apply
  // directly, without the ease.
  const int64_t last = s.loops > 0 ? s.loops - 1 : s.pass;
  const bool backward = s.loopType == LoopType::Yoyo && (last & 1) != 0;
  const uint32_t generation = s.generation;
  if (!Apply(index, backward ? 0.0f : 1.0f)) return;
  if (Alive(index, generation)) Finish(index);
}

// The callback is moved out first because Free may clear it. Freeing before the call means the
// handle already reads inactive inside OnComplete, and a tween started there may take over this
// slot.
void Tweens::Finish(uint32_t index) {
  std::function<void()> callback = std::move(CallbacksOf(index).onComplete);
  Free(index);
  if (callback) callback();
}

}  // namespace engine
