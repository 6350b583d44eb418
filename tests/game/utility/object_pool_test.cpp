/*
 * Runs scripts of gets, returns and clears against the pool and checks which element comes out.
 * Waiting elements are handed out in the order they were returned, and the factory is called only
 * when none wait. Further tests cover move-only elements and a pool without a factory.
 */
#include "game/utility/object_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_world.h"

namespace {

// 'G' gets and expects `value`; 'R' returns `value`; 'C' clears.
struct Op {
  char op;
  int value = 0;
};

TEST(ObjectPool, ReusesFirstInFirstOutAndMakesNewWhenEmpty) {
  struct Case {
    std::string name;
    std::vector<Op> script;
    int factoryCalls;
  };
  // The factory makes 100, 101, 102, ...
  const std::vector<Case> cases = {
      {"empty pool calls the factory each time", {{'G', 100}, {'G', 101}, {'G', 102}}, 3},
      {"returned elements come back in the order returned",
       {{'G', 100}, {'G', 101}, {'R', 101}, {'R', 100}, {'G', 101}, {'G', 100}, {'G', 102}},
       3},
      {"clear drops the waiting elements", {{'R', 7}, {'R', 8}, {'C'}, {'G', 100}, {'G', 101}}, 2},
      {"an element returned twice is handed out twice", {{'R', 5}, {'R', 5}, {'G', 5}, {'G', 5}, {'G', 100}}, 1},
      {"clear on an empty pool", {{'C'}, {'G', 100}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // Factory values start at 100 and the hand-returned ones are below 10, so a result shows its
    // source.
    ObjectPool<int> pool([&calls] { return 100 + calls++; });
    for (size_t i = 0; i < c.script.size(); ++i) {
      const Op& op = c.script[i];
      switch (op.op) {
        case 'G': EXPECT_EQ(pool.Get(), op.value) << "op " << i; break;
        case 'R': pool.Return(op.value); break;
        case 'C': pool.Clear(); break;
      }
    }
    EXPECT_EQ(calls, c.factoryCalls);
  }
}

TEST(ObjectPool, HoldsMoveOnlyElements) {
  ObjectPool<std::unique_ptr<int>> pool([] { return std::make_unique<int>(1); });
  auto a = pool.Get();
  int* raw = a.get();
  pool.Return(std::move(a));
  // The same address proves that the element itself came back, not a new one from the factory.
  EXPECT_EQ(pool.Get().get(), raw);
}

TEST(ObjectPool, WithoutAFactoryLogsAndGivesAnEmptyElement) {
  testing_support::TestWorld tw;
  ObjectPool<engine::SceneObject*> pool({});
  EXPECT_EQ(pool.Get(), nullptr);
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "ObjectPool has no factory"));
  engine::SceneObject& o = tw->CreateObject("Shard");
  // Returned elements are still handed out without a factory; only an empty pool needs one.
  pool.Return(&o);
  EXPECT_EQ(pool.Get(), &o);
}

}  // namespace
