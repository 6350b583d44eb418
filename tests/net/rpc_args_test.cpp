/*
 * Checks that an enum argument of an RPC gets through only when it holds a value the enum
 * declares. Each enum states its declared values in a specialisation of net::RpcEnumValues, and
 * Painter records what reaches its bodies, so refusal shows up as an empty list. The first test
 * hands encoded arguments to Invoke, as the receiving side would; the second calls the RPC objects
 * in a single player session, as a sender does.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/rpc.h"
#include "net_harness.h"
#include "support/test_world.h"

namespace {

enum class Colour : uint8_t { Red = 0, Green = 1, Blue = 2 };
enum class Code : int32_t { Low = 1, Mid = 5, High = 100 };

}  // namespace

template <>
struct net::RpcEnumValues<Colour> {
  // Two ends are enough for an enum without gaps: 2 lies inside the range and 3 outside it.
  static constexpr Colour kMin = Colour::Red, kMax = Colour::Blue;
};
template <>
struct net::RpcEnumValues<Code> {
  // These values have gaps, so a range from 1 to 100 would let 2 and 99 through; the predicate
  // names each one instead.
  static constexpr bool Contains(Code c) { return c == Code::Low || c == Code::Mid || c == Code::High; }
};

namespace {

using net_testing::Harness;
using net_testing::Peer;

class Painter : public net::NetComponent {
 public:
  std::vector<int> painted;
  std::vector<int> coded;
  net::Rpc<Painter, int32_t, Colour> RPC_Paint{this, &Painter::Paint, "RPC_Paint", net::RpcSources::All,
                                               net::RpcTargets::All};
  net::Rpc<Painter, Code> RPC_Code{this, &Painter::OnCode, "RPC_Code", net::RpcSources::All, net::RpcTargets::All};
  void Paint(int32_t, Colour c) { painted.push_back(static_cast<int>(c)); }
  void OnCode(Code c) { coded.push_back(static_cast<int>(c)); }
};

// Takes 64-bit integers so that a test can encode values too wide for the enum's underlying type.
std::vector<uint8_t> Args(std::initializer_list<int64_t> ints) {
  net::wire::ArgWriter w;
  for (int64_t i : ints) w.Int(i);
  return w.Bytes();
}

// A received value the enum does not declare never reaches the body.
TEST(RpcEnumArgumentTest, ReceivedValuesOutsideTheDeclaredOnesAreRefused) {
  struct Case {
    int64_t value;
    bool accepted;
  };
  // Cut down to uint8_t, 256 and 2^40 would both turn into 0, which is Red. Their refusal shows
  // that the value is judged at full width.
  const std::vector<Case> colours = {
      {0, true}, {2, true}, {3, false}, {255, false}, {-1, false}, {256, false}, {int64_t{1} << 40, false}};
  const std::vector<Case> codes = {{1, true},  {5, true},   {100, true}, {0, false},
                                   {2, false}, {99, false}, {-5, false}, {int64_t{1} << 33, false}};
  testing_support::TestWorld t;
  Painter& p = t->CreateObject("Easel").AddComponent<Painter>();
  for (const Case& c : colours) {
    p.painted.clear();
    // The 7 fills the int32_t parameter ahead of the colour, which Paint ignores.
    EXPECT_EQ(p.RPC_Paint.Invoke(Args({7, c.value})), c.accepted) << c.value;
    EXPECT_EQ(p.painted, c.accepted ? std::vector<int>{static_cast<int>(c.value)} : std::vector<int>{}) << c.value;
  }
  for (const Case& c : codes) {
    p.coded.clear();
    EXPECT_EQ(p.RPC_Code.Invoke(Args({c.value})), c.accepted) << c.value;
    EXPECT_EQ(p.coded.size(), c.accepted ? 1u : 0u) << c.value;
  }
}

// A caller passing an undeclared value sends nothing and does not run the body either, so no peer
// runs a call the others refuse.
TEST(RpcEnumArgumentTest, ACallWithAnUndeclaredValueIsNotSent) {
  Harness net{3, [](engine::World& w) {
                w.RegisterTemplate("Easel", [](engine::SceneObject& root, engine::World&) {
                  root.AddComponent<net::NetObject>();
                  root.AddComponent<Painter>();
                });
              }};
  Peer& solo = net.AddPeer("solo");
  ASSERT_TRUE(net.Start(solo, net::SessionMode::SinglePlayer).ok);
  net::NetObject* easel = net.Spawn(solo, "Easel");
  ASSERT_NE(easel, nullptr);
  Painter* p = easel->Owner().Get<Painter>();
  engine::WorldScope scope(*solo.world);
  p->RPC_Paint(1, static_cast<Colour>(9));
  p->RPC_Code(static_cast<Code>(2));
  EXPECT_TRUE(p->painted.empty());
  EXPECT_TRUE(p->coded.empty());
  EXPECT_TRUE(solo.log().Contains(engine::LogLevel::Warning,
                                  "RPC RPC_Paint not sent: an enum argument holds a value it does not declare"));
  // Declared values run both bodies before the calls return, with no step in between, so the empty
  // lists above are due to the values and not to a session that runs nothing.
  p->RPC_Paint(1, Colour::Blue);
  p->RPC_Code(Code::High);
  EXPECT_EQ(p->painted, std::vector<int>{2});
  EXPECT_EQ(p->coded, std::vector<int>{100});
}

}  // namespace
