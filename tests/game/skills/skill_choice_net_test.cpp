/*
 * Runs a host and two clients together and checks that a skill choice made on one peer becomes
 * active on all three, and that a call the host refuses changes nothing on them. SetUp spawns the
 * players on the host, waits until they exist everywhere, then fills tables indexed
 * [peer][player]. A test grants points on the host, waits for the count to arrive, presses a panel
 * button on the choosing peer and compares the fakes' activation counts. Spawning, granting,
 * choosing and sending each happen under a WorldScope of the acting peer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../core/core_test_support.h"
#include "engine/ui.h"
#include "game/content/game_templates.h"
#include "game/skills/skill_choose_panel.h"
#include "game/skills/skill_templates.h"
#include "net/rpc.h"
#include "net/wire.h"
#include "skill_test_support.h"

namespace {

using skill_testing::FakeSkill;
using skill_testing::SkillsOf;
using Sources::Player;
using Sources::Skill::SkillChoosePanel;
using Sources::Skill::SkillManager;
using Fakes = std::map<std::string, FakeSkill*>;
using Keys = std::vector<std::string>;
using Counts = std::map<std::string, int>;
using PerPeer = std::vector<Counts>;

// A host and two clients, each with a match scene, a skill panel and the three players (one per peer),
// every player carrying a fake skill per pool key on every peer.
class SkillChoiceNetTest : public ::testing::Test {
 protected:
  net_testing::Harness net{
      13, [](engine::World& world) { core_testing::BuildMatchScene(world, "u-" + world.Name(), world.Name()); }};
  net_testing::Peer* peers[3] = {};
  // [peer][player]
  SkillManager* skills[3][3] = {};
  // Tests read these maps with operator[], which would insert a null pointer for an unknown key,
  // so look up only keys the panel offered.
  Fakes fakes[3][3];
  SkillChoosePanel* panels[3] = {};

  void SetUp() override {
    peers[0] = &net.Host("host");
    peers[1] = &net.Client("one");
    peers[2] = &net.Client("two");
    net::NetId ids[3];
    for (int p = 0; p < 3; ++p) {
      engine::WorldScope scope(*peers[0]->world);
      // The host spawns all three, but each for the slot of peer p. That is why a player's index
      // is also the index of the peer that controls it.
      ids[p] = core_testing::SpawnPlayer(*peers[0]->runner, peers[p]->runner->LocalPlayer())->GetNetObject()->Id();
    }
    // The lookups below dereference FindObject's result, so every spawn must have reached every
    // peer first.
    ASSERT_TRUE(StepUntil([&] {
      for (auto* peer : peers)
        for (net::NetId id : ids)
          if (!peer->runner->FindObject(id)) return false;
      return true;
    }));
    for (int peer = 0; peer < 3; ++peer) {
      engine::WorldScope scope(*peers[peer]->world);
      panels[peer] = peers[peer]->world->CreateFrom(Sources::kSkillChoosePanelTemplate)->Get<SkillChoosePanel>();
      for (int player = 0; player < 3; ++player) {
        skills[peer][player] = SkillsOf(peers[peer]->runner->FindObject(ids[player])->Owner().Get<Player>());
        fakes[peer][player] = skill_testing::AddPoolFakes(*peers[peer]->world, *skills[peer][player]);
      }
    }
  }

  // The condition is tested before the first step, so one that already holds costs no frame. It is
  // evaluated once more for the result and must not have side effects.
  bool StepUntil(const std::function<bool()>& done, int frames = 600) {
    for (int i = 0; i < frames && !done(); ++i) net.Step();
    return done();
  }
  void GivePoint(int player) {
    engine::WorldScope scope(*peers[0]->world);
    skills[0][player]->AddSkillPoint();
  }
  bool PointsSeen(int peer, int player, int points) {
    return StepUntil([&] { return skills[peer][player]->SkillPoint.Get() == points; });
  }
  // Player `player`'s choice made on its own peer through the panel's first button.
  std::string ChooseOnOwnPeer(int player) {
    engine::WorldScope scope(*peers[player]->world);
    panels[player]->Show();
    EXPECT_TRUE(panels[player]->IsShown());
    if (!panels[player]->IsShown()) return {};
    // Read before the click, because a click closes the panel or replaces its offer with a new
    // draw.
    const std::string key = panels[player]->OfferedSkills()[0];
    EXPECT_TRUE(panels[player]->buttons.at(0)->Click());
    return key;
  }
  // Activations of player `player`'s fakes on each peer.
  PerPeer ActivationsOf(int player) {
    // Untouched players are compared with empty maps, so this relies on Activations leaving out
    // fakes that were never activated.
    PerPeer out;
    for (auto& peer : fakes) out.push_back(skill_testing::Activations(peer[player]));
    return out;
  }
};

TEST_F(SkillChoiceNetTest, AChoiceOnAClientIsActiveOnEveryPeer) {
  GivePoint(1);
  ASSERT_TRUE(PointsSeen(1, 1, 1));
  const std::string key = ChooseOnOwnPeer(1);
  ASSERT_FALSE(key.empty());
  // Peer 2 neither made the choice nor hosts, so its fake counts it only after it has crossed the
  // network.
  ASSERT_TRUE(StepUntil([&] { return fakes[2][1][key]->activations > 0; }));
  EXPECT_EQ(ActivationsOf(1), PerPeer(3, Counts{{key, 1}}));
  for (int peer = 0; peer < 3; ++peer) EXPECT_EQ(skills[peer][1]->CurrentSkills, Keys{key}) << peer;
  EXPECT_EQ(skills[0][1]->SkillPoint.Get(), 0);
  ASSERT_TRUE(PointsSeen(1, 1, 0));
  // Nobody else's skills moved.
  for (int player : {0, 2}) EXPECT_EQ(ActivationsOf(player), PerPeer(3)) << player;
}

// Each row breaks one condition of a valid choice and keeps the others. "WithAHeldKey", for
// instance, names client two's own player, with one point and a pool key, but that key is already
// held.
struct HostileCase {
  const char* name;
  int target;  // whose manager client two names
  int points;  // the target's points on the host
  Keys held;   // the target's skills on every peer
  std::string key;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileChoiceTest : public SkillChoiceNetTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileChoiceTest, ChangesNothingAnywhere) {
  const HostileCase& c = GetParam();
  for (int i = 0; i < c.points; ++i) GivePoint(c.target);
  ASSERT_TRUE(PointsSeen(2, c.target, c.points));
  // Written directly on each peer, which activates no fake, so the expected activation counts stay
  // empty even for a held key.
  for (auto& peer : skills) peer[c.target]->CurrentSkills = c.held;

  // Client two sends the call itself, past every check of its own.
  SkillManager* named = skills[2][c.target];
  net::wire::Rpc forged;
  forged.object = named->GetNetObject()->Id();
  // Object id, component index and method index together select the call on the receiving side;
  // the key travels as its only argument.
  forged.component = static_cast<uint8_t>(named->NetIndex());
  forged.method = static_cast<uint8_t>(named->RPC_OnChooseASkill.Index());
  net::wire::ArgWriter w;
  w.String(c.key);
  forged.args = w.Bytes();
  std::vector<uint8_t> bytes;
  net::wire::Encode(forged, bytes);
  {
    engine::WorldScope scope(*peers[2]->world);
    peers[2]->runner->SendRawForTest(net::Channel::Rpc, bytes);
  }
  // Unchanged state proves nothing while the call is still on its way. The counter shows that the
  // host received it and turned it down.
  ASSERT_TRUE(StepUntil([&] { return peers[0]->runner->Stats().rpcRefused == 1; }));
  // The host's own choice comes after it to client one, on the same ordered channel.
  GivePoint(0);
  ASSERT_TRUE(PointsSeen(0, 0, 1));
  const std::string hostKey = ChooseOnOwnPeer(0);
  ASSERT_FALSE(hostKey.empty());
  // Once this later choice has arrived, anything the host had passed on to client one from the
  // refused call would have arrived too.
  ASSERT_TRUE(StepUntil([&] { return fakes[1][0][hostKey]->activations == 1; }));

  for (int peer = 0; peer < 3; ++peer) {
    EXPECT_EQ(skills[peer][c.target]->CurrentSkills, c.held) << peer;
    EXPECT_EQ(ActivationsOf(c.target)[peer], Counts{}) << peer;
  }
  EXPECT_EQ(skills[0][c.target]->SkillPoint.Get(), c.points);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileChoiceTest,
                         ::testing::Values(HostileCase{"ForAPlayerItDoesNotControl", 1, 1, {}, "Flame"},
                                           HostileCase{"WithoutPoints", 2, 0, {}, "Flame"},
                                           HostileCase{"WithAJunkKey", 2, 1, {}, "Junk"},
                                           HostileCase{"WithAHeldKey", 2, 1, {"Flame"}, "Flame"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
