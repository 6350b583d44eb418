// Monster targets: which registry a target joins, and how registrations and removals count.
#include <gtest/gtest.h>

#include <vector>

#include "combat_test_support.h"

namespace {

using combat_testing::Registered;
using core_testing::CoreWorld;
using Sources::MonsterTarget;

// A miner-like target: a health pool and a target without a player.
MonsterTarget* MakeMiner(CoreWorld& w) {
  MonsterTarget* target = nullptr;
  // The pointer is taken inside the build callback and stays usable afterwards, because the world
  // keeps the object and its components.
  w.world().Construct("Miner", nullptr, [&](engine::SceneObject& o) {
    o.AddComponent<Sources::Health>();
    target = &o.AddComponent<MonsterTarget>();
  });
  // A target registers when it starts, so without this step the miner would not be in its registry
  // yet.
  w.Step();
  return target;
}

TEST(MonsterTargetTest, PlayersAndMinersJoinTheirOwnRegistryOnStart) {
  CoreWorld w;
  MonsterTarget* player = w.Spawn(net::PlayerSlot(0))->Get<MonsterTarget>();
  // MakeMiner steps the world, which gives the player spawned before it a frame as well; the
  // counts below rely on that.
  MonsterTarget* miner = MakeMiner(w);
  EXPECT_TRUE(player->IsPlayer());
  EXPECT_FALSE(miner->IsPlayer());
  EXPECT_EQ(w.gm().MonsterTargetPlayers().size(), 1u);
  EXPECT_EQ(w.gm().MonsterTargetMiners().size(), 1u);
  EXPECT_EQ(Registered(player), 1);
  EXPECT_EQ(Registered(miner), 1);
}

TEST(MonsterTargetTest, EachRegistrationCountsAndEachRemovalTakesOneEntry) {
  struct Case {
    const char* calls;  // a: Active(), d: OnDeath()
    // Every run begins with the one entry made on start. "ad" goes 1, 2, 1: a death drops a single
    // entry, not both. "dda" goes 1, 0, 0, 1: a removal with nothing left is not held against the
    // next Active().
    int entries;
  } cases[] = {{"", 1}, {"a", 2}, {"ad", 1}, {"d", 0}, {"dd", 0}, {"dda", 1}};
  for (const Case& c : cases) {
    CoreWorld w;
    MonsterTarget* target = w.Spawn(net::PlayerSlot(0))->Get<MonsterTarget>();
    w.Step();
    for (const char* p = c.calls; *p; ++p) *p == 'a' ? target->Active() : target->OnDeath();
    EXPECT_EQ(Registered(target), c.entries) << c.calls;
  }
}

TEST(MonsterTargetTest, DamageOnADeadTargetIsAnnouncedButChangesNothing) {
  CoreWorld w;
  Sources::Player* p = w.Spawn(net::PlayerSlot(0));
  w.Step();
  auto* target = p->Get<MonsterTarget>();
  std::vector<int> announced;
  target->onReceiveDamage.Add([&](int d) { announced.push_back(d); });
  int hits = 0;
  p->health->onHit.Add([&] { ++hits; });
  // The pool holds 100, so this hit empties it and ends the registration. The 25 after it still
  // reaches onReceiveDamage but no longer onHit, hence two announcements and one hit.
  target->ReceiveDamage(100);
  target->ReceiveDamage(25);
  EXPECT_EQ(announced, (std::vector<int>{100, 25}));
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(p->health->CurrentHealth.Get(), 0);
  EXPECT_EQ(Registered(target), 0);
}

}  // namespace
