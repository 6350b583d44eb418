#pragma once
// Tweens of a world: floats, colours and transform channels animated over time with an ease, plus
// decaying shakes and punches. Updated once a frame by the world, in its tween step.
//
// Timing: a tween counts time from the first frame after the one it was created in, on game time
// (or real time when unscaled). Its delay runs first; position, scale and rotation tweens without an
// explicit start read their start value when the delay is over. On completion the end value of the
// last pass is set exactly (shakes and punches: the original value), then OnComplete runs.
//
// Targets: a tween may name a target object. Once the target is destroyed the tween stops silently,
// without callbacks. Transform tweens target the transform's scene object.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/easing.h"
#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class World;
class Transform;
class Tweens;

enum class LoopType {
  Restart,  // every pass runs from start to end
  Yoyo,     // passes alternate direction
};

// A copyable handle to one tween. Once the tween has finished or been killed the handle reads
// inactive and its calls do nothing. A handle must not outlive its world.
class Tween {
 public:
  Tween() = default;

  // Running or waiting out its delay, and its target (if any) still exists.
  bool IsActive() const;
  // Stops the tween. With `complete`, the end value is set and OnComplete runs first.
  void Kill(bool complete = false);

  // Default: Ease::OutQuad.
  Tween& SetEase(Ease ease);
  // Seconds to wait before the first pass; only meaningful before the tween has started.
  Tween& SetDelay(float seconds);
  // Real time instead of game time: runs at time scale 0.
  Tween& SetUnscaled(bool unscaled = true);
  // Number of passes (1 by default); -1 repeats forever.
  Tween& SetLoops(int count, LoopType type = LoopType::Restart);
  Tween& OnComplete(std::function<void()> callback);
  // Called after every frame's value has been set.
  Tween& OnUpdate(std::function<void()> callback);

  friend bool operator==(const Tween&, const Tween&) = default;

 private:
  friend class Tweens;
  Tween(Tweens* owner, uint32_t index, uint32_t generation) : _owner(owner), _index(index), _generation(generation) {}

  Tweens* _owner = nullptr;
  uint32_t _index = 0;
  uint32_t _generation = 0;
};

class Tweens {
 public:
  explicit Tweens(World& world);
  ~Tweens();
  Tweens(const Tweens&) = delete;
  Tweens& operator=(const Tweens&) = delete;

  // Advances every tween; called by the world once a frame.
  void Update();

  // --- Values. An empty setter is refused (error logged, inactive handle returned).
  Tween Value(float from, float to, float duration, std::function<void(float)> setter);
  Tween Value(Object* target, float from, float to, float duration, std::function<void(float)> setter);
  // Lerped per channel.
  Tween Color(const engine::Color& from, const engine::Color& to, float duration,
              std::function<void(const engine::Color&)> setter);
  Tween Color(Object* target, const engine::Color& from, const engine::Color& to, float duration,
              std::function<void(const engine::Color&)> setter);

  // --- Transforms. The forms without `from` start at the value the transform has when the tween starts.
  Tween Move(Transform& transform, const Vector3& to, float duration);
  Tween Move(Transform& transform, const Vector3& from, const Vector3& to, float duration);
  Tween MoveLocal(Transform& transform, const Vector3& to, float duration);
  Tween MoveLocal(Transform& transform, const Vector3& from, const Vector3& to, float duration);
  // Local scale.
  Tween Scale(Transform& transform, const Vector3& to, float duration);
  Tween Scale(Transform& transform, const Vector3& from, const Vector3& to, float duration);
  Tween Scale(Transform& transform, float to, float duration) { return Scale(transform, Vector3(to), duration); }
  // World rotation along the shortest arc; Euler angles in degrees are turned into a rotation first.
  Tween Rotate(Transform& transform, const Quaternion& to, float duration);
  Tween Rotate(Transform& transform, const Vector3& eulerDegrees, float duration);
  Tween RotateLocal(Transform& transform, const Quaternion& to, float duration);
  Tween RotateLocal(Transform& transform, const Vector3& eulerDegrees, float duration);

  // --- Shakes and punches, on the local channel, decaying back to the value held when they start.
  // `vibrato`: oscillations per second; `randomness` in degrees (0..180): 0 swings back and forth
  // along one line, 180 picks each swing at random. Random draws come from the world's Random.
  Tween ShakePosition(Transform& transform, float duration, const Vector3& strength, int vibrato = 10,
                      float randomness = 90.0f);
  Tween ShakePosition(Transform& transform, float duration, float strength = 1.0f, int vibrato = 10,
                      float randomness = 90.0f) {
    return ShakePosition(transform, duration, Vector3(strength), vibrato, randomness);
  }
  // Strength in degrees per axis.
  Tween ShakeRotation(Transform& transform, float duration, const Vector3& strength, int vibrato = 10,
                      float randomness = 90.0f);
  Tween ShakeRotation(Transform& transform, float duration, float strength = 90.0f, int vibrato = 10,
                      float randomness = 90.0f) {
    return ShakeRotation(transform, duration, Vector3(strength), vibrato, randomness);
  }
  Tween ShakeScale(Transform& transform, float duration, const Vector3& strength, int vibrato = 10,
                   float randomness = 90.0f);
  Tween ShakeScale(Transform& transform, float duration, float strength = 1.0f, int vibrato = 10,
                   float randomness = 90.0f) {
    return ShakeScale(transform, duration, Vector3(strength), vibrato, randomness);
  }
  // Springs the scale out by `punch` and back, overshooting by `elasticity` (0..1) of each swing.
  Tween PunchScale(Transform& transform, const Vector3& punch, float duration, int vibrato = 10,
                   float elasticity = 1.0f);

  // --- Queries and bulk kills
  // Kills every tween whose target is `target`; returns how many.
  size_t KillTweensOf(const Object* target, bool complete = false);
  size_t KillAll(bool complete = false);
  bool IsTweening(const Object* target) const;
  // Tweens running or waiting out their delay.
  size_t ActiveCount() const;

 private:
  friend class Tween;

  enum class Kind : uint8_t { Float, Color, Vector, Rotation, Shake, Punch };
  enum class Channel : uint8_t { None, Position, LocalPosition, LocalScale, Rotation, LocalRotation };

  // What the frame loop reads, kept small; the callbacks live apart in storage that never moves.
  struct Slot {
    uint32_t generation = 0;
    uint16_t busy = 0;  // setters of this slot running in place
    bool live = false;
    bool started = false;
    bool unscaled = false;
    bool hasTarget = false;
    bool fromCurrent = false;
    bool hasOnUpdate = false;
    bool releaseLater = false;  // freed while busy: its callbacks are cleared when the setter returns
    Kind kind = Kind::Float;
    Channel channel = Channel::None;
    Ease ease = Ease::OutQuad;
    LoopType loopType = LoopType::Restart;
    int32_t loops = 1;
    int32_t shakeSteps = 2;
    float duration = 0.0f;
    float delay = 0.0f;       // left to wait
    float randomness = 0.0f;  // shakes: 0..1; punches: elasticity
    int64_t pass = 0;
    double elapsed = 0.0;  // within the current pass
    uint64_t firstFrame = 0;
    uint64_t seed = 0;
    // Float: x. Colour: rgba. Vector: xyz. Rotation: quaternion xyzw. Shakes and punches: `from` is
    // the original (a quaternion for rotation), `to` the strength.
    Vector4 from{0.0f};
    Vector4 to{0.0f};
    Ref<Object> target;
    Transform* transform = nullptr;  // valid while `target` is
  };
  struct Callbacks {
    std::function<void(float)> setFloat;
    std::function<void(const engine::Color&)> setColor;
    std::function<void()> onUpdate;
    std::function<void()> onComplete;
  };
  static constexpr uint32_t kChunk = 256;

  Slot* Find(const Tween& handle);
  // The slot while the handle's tween lives, else null; handles of no world included.
  static Slot* SlotOf(const Tween& handle) { return handle._owner ? handle._owner->Find(handle) : nullptr; }
  const Slot* Find(const Tween& handle) const;
  bool Alive(uint32_t index, uint32_t generation) const {
    return index < _slots.size() && _slots[index].live && _slots[index].generation == generation;
  }
  Callbacks& CallbacksOf(uint32_t index) { return _callbacks[index / kChunk][index % kChunk]; }
  uint32_t Allocate(float duration, Object* target);
  Tween HandleOf(uint32_t index) { return Tween(this, index, _slots[index].generation); }
  Tween TransformTween(Transform& transform, Kind kind, Channel channel, float duration, const Vector4& to);
  // Gives a vector tween a fixed start instead of the value read when it starts.
  Tween StartingAt(Tween t, const Vector3& from);
  Tween Oscillate(Transform& transform, Kind kind, Channel channel, float duration, const Vector3& strength,
                  int vibrato);
  Tween Shake(Transform& transform, Channel channel, float duration, const Vector3& strength, int vibrato,
              float randomness);
  void Free(uint32_t index);
  void Release(uint32_t index);
  void Advance(uint32_t index, uint64_t frame, float dt, float unscaledDt);
  // The transform's current value on a channel, in the slot's layout.
  static Vector4 ReadChannel(const Transform& t, Channel channel);
  void Begin(Slot& s);
  // Sets the value at eased progress `e`; false when a setter killed the tween.
  bool Apply(uint32_t index, float e);
  Vector3 Offset(const Slot& s, float e) const;
  Vector3 Key(const Slot& s, int k) const;
  // Sets the end value of the last pass and runs OnComplete.
  void Complete(uint32_t index);
  void Finish(uint32_t index);
  void Kill(uint32_t index, bool complete);
  // Calls a setter where it is stored; the slot is not reused until it returns.
  template <class F, class... A>
  bool CallSetter(uint32_t index, F Callbacks::*member, A&&... args);
  // Calls OnUpdate moved out of its slot, so it may replace itself.
  bool CallOnUpdate(uint32_t index);
  float CheckDuration(float duration);

  World& _world;
  std::vector<Slot> _slots;
  std::vector<std::unique_ptr<Callbacks[]>> _callbacks;  // chunks of kChunk, by slot index
  std::vector<uint32_t> _free;
};

}  // namespace engine
