/*
 * Exercises an event's listener list: adding and removing by object and member, by id and by
 * owner, what happens to listeners whose component is destroyed, and changes made while the event
 * is being raised. The small listener types record what reached them, so each test reads the order
 * and number of calls from their state.
 */
#include <gtest/gtest.h>

#include "engine/event.h"
#include "engine/world.h"
#include "support/test_world.h"

using engine::Event;
using testing_support::TestWorld;

namespace {

struct Listener : engine::Component {
  std::vector<int> got;
  void OnValue(int v) { got.push_back(v); }
  // Stores the negated value, so the record shows which of the two handlers ran.
  void OnOther(int v) { got.push_back(-v); }
};

struct Plain {
  int sum = 0;
  void Add(int v) { sum += v; }
};

TEST(Event, ObjectMemberPairsAreRemovedByTheSamePair) {
  TestWorld tw;
  auto& l = tw->CreateObject("l").AddComponent<Listener>();
  Event<int> e;
  // "remove if present, then add" keeps exactly one listener.
  for (int i = 0; i < 3; ++i) {
    e.Remove(&l, &Listener::OnValue);
    e.Add(&l, &Listener::OnValue);
  }
  e.Add(&l, &Listener::OnOther);
  e.Raise(1);
  EXPECT_EQ(l.got, (std::vector<int>{1, -1}));
  EXPECT_TRUE(e.Remove(&l, &Listener::OnOther));
  EXPECT_FALSE(e.Remove(&l, &Listener::OnOther));
  e.Raise(2);
  EXPECT_EQ(l.got, (std::vector<int>{1, -1, 2}));

  Plain p;
  e.Add(&p, &Plain::Add);
  const auto id = e.Add([&](int v) { p.sum += 100 * v; });
  e.Raise(1);
  // 1 from the member and 100 from the lambda. The lambda merely captures p, so it is removed by
  // its id and the member by its object.
  EXPECT_EQ(p.sum, 101);
  e.Remove(id);
  e.RemoveAll(&p);
  e.Raise(1);
  EXPECT_EQ(p.sum, 101);
}

TEST(Event, ListenersOfDestroyedObjectsAreNeverCalled) {
  TestWorld tw;
  auto& o = tw->CreateObject("l");
  auto& l = o.AddComponent<Listener>();
  Event<int> e;
  e.Add(&l, &Listener::OnValue);
  int owned = 0;
  e.AddOwned(&l, [&](int) { ++owned; });
  EXPECT_EQ(e.Count(), 2u);
  tw->Destroy(&o);
  // Destruction waits for the end of the frame, so this step must come before the raise.
  tw.Step();
  e.Raise(5);  // would touch freed memory if called (the sanitizer preset checks)
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(e.Count(), 0u);
}

TEST(Event, ChangesDuringRaise) {
  Event<> e;
  std::vector<std::string> order;
  // Captured by reference: the first listener reads the id at raise time, after it was assigned
  // below.
  engine::ListenerId second = 0;
  e.Add([&] {
    order.push_back("first");
    e.Remove(second);                                 // not yet reached: skipped
    e.Add([&] { order.push_back("added"); });         // added now: next raise
  });
  second = e.Add([&] { order.push_back("second"); });
  e.Raise();
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  e.Raise();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first", "added"}));
}

}  // namespace
