#pragma once
// Replicated<T>: a networked property of a NetComponent. Values are carried as 32-bit words: bools,
// 8/32-bit integers and enums as they are, floats and vectors in whole thousandths (rounded to
// nearest). Reads return the quantised value, so every peer compares the same numbers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

#include "engine/math.h"
#include "net/types.h"

namespace net {

class NetComponent;
class SessionRunner;

// A tick timer: expires a whole number of ticks after it was made; the default one is idle.
class TickCountdown {
 public:
  TickCountdown() = default;
  // Expires ceil(seconds / delta) ticks after the runner's current tick.
  static TickCountdown FromSeconds(const SessionRunner& runner, double seconds);
  static TickCountdown FromTicks(const SessionRunner& runner, int32_t ticks);
  static TickCountdown None() { return {}; }

  // These read the runner of the current world when none is given.
  bool Expired(const SessionRunner& runner) const;
  bool Running(const SessionRunner& runner) const;
  bool ExpiredOrIdle(const SessionRunner& runner) const { return !Running(runner); }
  bool Expired() const;
  bool Running() const;
  bool ExpiredOrIdle() const { return !Running(); }
  bool IsIdle() const { return _target == 0; }
  // Ticks left, 0 when expired or idle.
  int32_t RemainingTicks(const SessionRunner& runner) const;
  Tick TargetTick() const { return _target; }
  static TickCountdown FromTargetTick(Tick target) {
    TickCountdown t;
    t._target = target;
    return t;
  }
  friend bool operator==(const TickCountdown&, const TickCountdown&) = default;

 private:
  Tick _target = 0;
};

// What a replicated member is, as far as the wire is concerned; peers compare these layouts.
enum class FieldKind : uint8_t {
  Bool = 1,
  Integer8 = 2,
  Integer32 = 3,
  Enum8 = 4,
  Enum32 = 5,
  Float = 6,
  Vector3 = 7,
  Quaternion = 8,
  TickCountdown = 9,
  Pose = 10,        // position and rotation
  GroundPose = 11,  // position in centimetres and a yaw in whole degrees
};

// How a type travels: its kind, its word count and its conversion to and from words.
template <class T, class Enable = void>
struct WireTraits;

inline int32_t QuantiseThousandths(double v) {
  const double scaled = std::round(v * 1000.0);
  if (!(scaled == scaled)) return 0;  // NaN
  if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}
inline float FromThousandths(int32_t w) { return static_cast<float>(static_cast<double>(w) / 1000.0); }

template <>
struct WireTraits<bool> {
  static constexpr FieldKind kKind = FieldKind::Bool;
  static constexpr int kWords = 1;
  static void ToWords(bool v, int32_t* w) { w[0] = v ? 1 : 0; }
  static bool FromWords(const int32_t* w) { return w[0] != 0; }
};

template <class T>
struct WireTraits<T, std::enable_if_t<(std::is_integral_v<T> || std::is_enum_v<T>)&&!std::is_same_v<T, bool>>> {
  static_assert(sizeof(T) == 1 || sizeof(T) == 4, "replicated integers and enums are 8 or 32 bits");
  static constexpr FieldKind kKind = std::is_enum_v<T> ? (sizeof(T) == 1 ? FieldKind::Enum8 : FieldKind::Enum32)
                                                       : (sizeof(T) == 1 ? FieldKind::Integer8 : FieldKind::Integer32);
  static constexpr int kWords = 1;
  static void ToWords(T v, int32_t* w) { w[0] = static_cast<int32_t>(v); }
  static T FromWords(const int32_t* w) { return static_cast<T>(w[0]); }
};

template <>
struct WireTraits<float> {
  static constexpr FieldKind kKind = FieldKind::Float;
  static constexpr int kWords = 1;
  static void ToWords(float v, int32_t* w) { w[0] = QuantiseThousandths(v); }
  static float FromWords(const int32_t* w) { return FromThousandths(w[0]); }
};

template <>
struct WireTraits<engine::Vector3> {
  static constexpr FieldKind kKind = FieldKind::Vector3;
  static constexpr int kWords = 3;
  static void ToWords(const engine::Vector3& v, int32_t* w) {
    w[0] = QuantiseThousandths(v.x);
    w[1] = QuantiseThousandths(v.y);
    w[2] = QuantiseThousandths(v.z);
  }
  static engine::Vector3 FromWords(const int32_t* w) {
    return {FromThousandths(w[0]), FromThousandths(w[1]), FromThousandths(w[2])};
  }
};

// Rotations: four components in ten-thousandths, renormalised on read.
template <>
struct WireTraits<engine::Quaternion> {
  static constexpr FieldKind kKind = FieldKind::Quaternion;
  static constexpr int kWords = 4;
  static int32_t Q(float v) { return static_cast<int32_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 10000.0f)); }
  static void ToWords(const engine::Quaternion& q, int32_t* w) {
    engine::Quaternion n = glm::length(q) > 0.0f ? glm::normalize(q) : engine::IdentityRotation();
    if (n.w < 0.0f) n = -n;  // one sign for the same rotation keeps deltas small
    w[0] = Q(n.x);
    w[1] = Q(n.y);
    w[2] = Q(n.z);
    w[3] = Q(n.w);
  }
  static engine::Quaternion FromWords(const int32_t* w) {
    engine::Quaternion q(w[3] / 10000.0f, w[0] / 10000.0f, w[1] / 10000.0f, w[2] / 10000.0f);
    const float len = glm::length(q);
    return len > 0.0f ? q / len : engine::IdentityRotation();
  }
};

template <>
struct WireTraits<TickCountdown> {
  static constexpr FieldKind kKind = FieldKind::TickCountdown;
  static constexpr int kWords = 1;
  static void ToWords(const TickCountdown& t, int32_t* w) { w[0] = static_cast<int32_t>(t.TargetTick()); }
  static TickCountdown FromWords(const int32_t* w) { return TickCountdown::FromTargetTick(static_cast<Tick>(w[0])); }
};

namespace detail {

class FieldBase {
 public:
  FieldBase(const FieldBase&) = delete;
  FieldBase& operator=(const FieldBase&) = delete;
  virtual ~FieldBase() = default;
  virtual void Store(int32_t* words) const = 0;
  virtual void Load(const int32_t* words) = 0;
  FieldKind Kind() const { return _kind; }
  int WordCount() const { return _wordCount; }
  int WordOffset() const { return _wordOffset; }
  void FireHook() {
    if (_hook) _hook();
  }
  bool HasHook() const { return static_cast<bool>(_hook); }

 protected:
  FieldBase(NetComponent* owner, FieldKind kind, int wordCount, std::function<void()> hook);
  // Every write that can change what Store gives must call this: the owner's stored words are only
  // refreshed after it.
  void NoteChanged();

 private:
  friend class ::net::NetComponent;
  NetComponent* _owner;
  FieldKind _kind;
  int _wordCount;
  int _wordOffset = 0;
  std::function<void()> _hook;
};

}  // namespace detail

template <class T>
class Replicated final : public detail::FieldBase {
 public:
  using Traits = WireTraits<T>;

  explicit Replicated(NetComponent* owner, T initial = T{}) : FieldBase(owner, Traits::kKind, Traits::kWords, {}) {
    Set(initial);
  }
  // `hook` runs on every peer whenever the value that peer sees changes.
  template <class C>
  Replicated(C* owner, void (C::*hook)(), T initial = T{})
      : FieldBase(owner, Traits::kKind, Traits::kWords, [owner, hook] { (owner->*hook)(); }) {
    Set(initial);
  }

  const T& Get() const { return _value; }
  operator const T&() const { return _value; }
  const T* operator->() const { return &_value; }
  void Set(const T& v) {
    int32_t w[Traits::kWords];
    Traits::ToWords(v, w);
    Assign(Traits::FromWords(w));
  }
  Replicated& operator=(const T& v) {
    Set(v);
    return *this;
  }

  void Store(int32_t* words) const override { Traits::ToWords(_value, words); }
  void Load(const int32_t* words) override { Assign(Traits::FromWords(words)); }

 private:
  // Store depends on the value alone, so an identical one leaves the stored words as they are.
  void Assign(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (std::memcmp(&v, &_value, sizeof(T)) == 0) return;
    _value = v;
    NoteChanged();
  }

  T _value{};
};

}  // namespace net
