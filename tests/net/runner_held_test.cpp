/*
 * Fills HeldMessages up to its limits in bytes and in number of messages, and checks that both are
 * shared by messages held for the welcome and those held for an object.
 */
#include "net/runner_held.h"

#include <gtest/gtest.h>

namespace {

using net::HeldMessages;

// Messages before the welcome and calls before their objects share one bound in bytes; what is taken
// or expires makes room again.
TEST(HeldMessagesTest, HoldsAtMostItsBytesAcrossBothKindsAndFreesWhatIsTaken) {
  HeldMessages held;
  // Four of these use up the room, so even a single byte more is refused.
  const std::vector<uint8_t> big(HeldMessages::kMaxBytes / 4, 1);
  EXPECT_TRUE(held.HoldUntilWelcome(big));
  EXPECT_TRUE(held.HoldUntilWelcome(big));
  EXPECT_TRUE(held.HoldForObject(7, big, 0.0));
  EXPECT_TRUE(held.HoldForObject(8, big, 1.0));
  EXPECT_FALSE(held.HoldForObject(9, std::vector<uint8_t>(1, 2), 1.0));
  EXPECT_FALSE(held.HoldUntilWelcome(std::vector<uint8_t>(1, 2)));

  EXPECT_EQ(held.TakeUntilWelcome().size(), 2u);
  EXPECT_TRUE(held.HoldUntilWelcome(big));
  std::vector<net::NetId> expired;
  // At 5.5 with a limit of 5.0, the message for 7 is 5.5 old and expires, while the one for 8 is
  // 4.5 old and stays.
  held.Expire(5.5, 5.0, [&](net::NetId id) { expired.push_back(id); });
  EXPECT_EQ(expired, std::vector<net::NetId>{7});
  EXPECT_TRUE(held.TakeForObject(7).empty());
  EXPECT_EQ(held.TakeForObject(8), std::vector<std::vector<uint8_t>>{big});
  // One quarter is still taken by the message held for the welcome, so three fit here and the
  // fourth does not.
  EXPECT_TRUE(held.HoldForObject(9, big, 6.0));
  EXPECT_TRUE(held.HoldForObject(9, big, 6.0));
  EXPECT_TRUE(held.HoldForObject(9, big, 6.0));
  EXPECT_FALSE(held.HoldForObject(9, big, 6.0));
}

TEST(HeldMessagesTest, HoldsAtMostItsCountOfSmallMessages) {
  HeldMessages held;
  const std::vector<uint8_t> small(4, 1);
  for (size_t i = 0; i < HeldMessages::kMaxMessages; ++i) ASSERT_TRUE(held.HoldForObject(1, small, 0.0));
  EXPECT_FALSE(held.HoldUntilWelcome(small));
}

}  // namespace
