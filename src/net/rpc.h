#pragma once
// Remote calls: declared per network component with who may send them and who runs them.
//
//   net::Rpc<Player, std::string> RPC_SendUserID{this, &Player::OnSendUserID, "RPC_SendUserID",
//                                                 net::RpcSources::InputAuthority, net::RpcTargets::All};
//   RPC_SendUserID(id);
//
// The caller runs the body at once when it is a target. The host checks that a client sending one
// holds the named authority, runs it when it is a target and forwards it to the other targets.
// Reliable and ordered; never sent while resimulating.
//
// A call may also name a host check, a const member taking the sender and the arguments:
//
//   net::Rpc<Shop, std::string> RPC_Buy{this, &Shop::Buy, "RPC_Buy", net::RpcSources::InputAuthority,
//                                       net::RpcTargets::All, &Shop::CanBuy};
//   bool CanBuy(net::PlayerSlot sender, const std::string& item) const;
//
// The host runs it on every call received from a client, after the authority check and before it
// runs or forwards the call; a refused call is dropped and logged, and reaches no one.
//
// An enum argument needs its values declared (RpcEnumValues below): a received value outside them
// is refused like any malformed argument, and a caller passing one sends nothing.

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/math.h"
#include "net/net_object.h"
#include "net/wire.h"

namespace net {

enum class RpcSources : uint8_t { StateAuthority = 1, InputAuthority = 2, All = 3 };
enum class RpcTargets : uint8_t { StateAuthority = 1, InputAuthority = 2, All = 3 };
// What the host's check made of a call received from a client.
enum class RpcCheck : uint8_t { Accepted, Refused, Malformed };

// The values an enum may take as a remote-call argument. Specialise it for each enum a remote call
// carries, with the lowest and highest value when every value between them is declared:
//   template <> struct net::RpcEnumValues<Colour> {
//     static constexpr Colour kMin = Colour::Red, kMax = Colour::Blue;
//   };
// or, for an enum with gaps, with `static constexpr bool Contains(Colour value)`.
template <class E>
struct RpcEnumValues;

namespace detail {

template <class E>
concept EnumWithRange = requires {
  { RpcEnumValues<E>::kMin } -> std::convertible_to<E>;
  { RpcEnumValues<E>::kMax } -> std::convertible_to<E>;
};
template <class E>
concept EnumWithList = requires(E e) {
  { RpcEnumValues<E>::Contains(e) } -> std::convertible_to<bool>;
};

template <class T>
constexpr bool IsDeclaredValue(const T& v) {
  if constexpr (!std::is_enum_v<T>) {
    return true;
  } else {
    static_assert(EnumWithRange<T> || EnumWithList<T>,
                  "an enum remote-call argument needs its values declared with net::RpcEnumValues");
    if constexpr (EnumWithList<T>) {
      return RpcEnumValues<T>::Contains(v);
    } else {
      using U = std::underlying_type_t<T>;
      return static_cast<U>(RpcEnumValues<T>::kMin) <= static_cast<U>(v) &&
             static_cast<U>(v) <= static_cast<U>(RpcEnumValues<T>::kMax);
    }
  }
}

template <class T>
void WriteArg(wire::ArgWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Float(static_cast<float>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, engine::Vector3>) {
    w.Vector(v.x, v.y, v.z);
  } else {
    static_assert(sizeof(T) == 0, "remote-call arguments are bool, integers, floats, strings or vectors");
  }
}

template <class T>
bool ReadArg(wire::ArgReader& r, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return r.Bool(v);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    int64_t i = 0;
    if (!r.Int(i)) return false;
    using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    if (i < static_cast<int64_t>(std::numeric_limits<U>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<U>::max()))
      return false;
    v = static_cast<T>(i);
    return IsDeclaredValue(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    float f = 0;
    if (!r.Float(f)) return false;
    v = static_cast<T>(f);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.String(v);
  } else if constexpr (std::is_same_v<T, engine::Vector3>) {
    return r.Vector(v.x, v.y, v.z);
  }
}

class RpcBase {
 public:
  RpcBase(const RpcBase&) = delete;
  RpcBase& operator=(const RpcBase&) = delete;
  virtual ~RpcBase() = default;

  const std::string& Name() const { return _name; }
  RpcSources Sources() const { return _sources; }
  RpcTargets Targets() const { return _targets; }
  NetComponent& Owner() const { return *_owner; }
  int Index() const { return _index; }
  // Runs the body with decoded arguments; false when they do not match the declaration.
  virtual bool Invoke(std::span<const uint8_t> args) = 0;
  // The declared host check on decoded arguments; Accepted when the call declares none.
  virtual RpcCheck CheckOnHost(PlayerSlot sender, std::span<const uint8_t> args) const = 0;

 protected:
  RpcBase(NetComponent* owner, std::string_view name, RpcSources sources, RpcTargets targets);
  // Sends (or refuses) the call; true when this peer is a target and should run the body now.
  bool Dispatch(std::vector<uint8_t>&& args);
  // Logs a call its caller gave an undeclared enum value; nothing is sent or run.
  void RefuseUndeclaredValue() const;

 private:
  NetComponent* _owner;
  std::string _name;
  RpcSources _sources;
  RpcTargets _targets;
  int _index = 0;
};

}  // namespace detail

template <class C, class... Args>
class Rpc final : public detail::RpcBase {
 public:
  using Body = void (C::*)(Args...);
  using HostCheck = bool (C::*)(PlayerSlot sender, const std::decay_t<Args>&...) const;
  Rpc(C* owner, Body body, std::string_view name, RpcSources sources, RpcTargets targets, HostCheck hostCheck = nullptr)
      : RpcBase(owner, name, sources, targets), _self(owner), _body(body), _hostCheck(hostCheck) {}

  void operator()(const std::decay_t<Args>&... args) {
    if (!(detail::IsDeclaredValue(args) && ... && true)) return RefuseUndeclaredValue();
    wire::ArgWriter w;
    (detail::WriteArg(w, args), ...);
    if (Dispatch(std::move(w.Bytes()))) (_self->*_body)(args...);
  }

  bool Invoke(std::span<const uint8_t> bytes) override {
    wire::ArgReader r(bytes);
    std::tuple<std::decay_t<Args>...> values;
    const bool ok = std::apply([&](auto&... v) { return (detail::ReadArg(r, v) && ... && true); }, values);
    if (!ok || !r.AtEnd()) return false;
    std::apply([&](auto&... v) { (_self->*_body)(v...); }, values);
    return true;
  }

  RpcCheck CheckOnHost(PlayerSlot sender, std::span<const uint8_t> bytes) const override {
    if (!_hostCheck) return RpcCheck::Accepted;
    wire::ArgReader r(bytes);
    std::tuple<std::decay_t<Args>...> values;
    const bool ok = std::apply([&](auto&... v) { return (detail::ReadArg(r, v) && ... && true); }, values);
    if (!ok || !r.AtEnd()) return RpcCheck::Malformed;
    const bool accepted = std::apply([&](const auto&... v) { return (_self->*_hostCheck)(sender, v...); }, values);
    return accepted ? RpcCheck::Accepted : RpcCheck::Refused;
  }

 private:
  C* _self;
  Body _body;
  HostCheck _hostCheck;
};

}  // namespace net
