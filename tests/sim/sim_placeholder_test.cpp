/*
 * Checks that the harness links, using a new SimBackend whose Url is empty.
 */
#include <gtest/gtest.h>

#include "sim/match_harness.h"

TEST(SimHarness, LinksWithTheGame) { EXPECT_TRUE(sim::SimBackend().Url().empty()); }
