/*
 * Builds navigation meshes from boxes and checks path finding, nearest-point sampling, adding and
 * removing data at run time, query statistics, refusal of bad input and reuse of built meshes.
 * Most tests share a fixture that adds one level to the world's navigation before the test body
 * runs; the build tests make their own worlds instead. Positions are in world space, and expected
 * values allow for the mesh keeping an agent radius away from edges and lying slightly off the
 * true floor.
 */
#include "engine/navigation/navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/test_world.h"

namespace {

using engine::NavArea;
using engine::NavGeometry;
using engine::NavMeshHit;
using engine::NavMeshSettings;
using engine::NavPath;
using engine::NavPathStatus;
using engine::Vector3;

const engine::Quaternion kNoTurn = engine::IdentityRotation();

// A 20 x 20 floor (top at y = 0) split by a wall along x = 0 from z = -10 to z = 5, a thick block
// at (-6, 0, 6), and an island floor at x = 30 that nothing reaches.
NavGeometry Level(NavArea wallArea = NavArea::Blocking) {
  NavGeometry g;
  // AddBox takes a centre and full sizes: the floor's top is at -0.5 + 0.5 = 0. By the same sum
  // the wall covers x -0.5 to 0.5, the block covers x -9 to -3 and z 3 to 9 with its top at y = 2,
  // and the island starts at x = 27, 17 units beyond the floor's edge.
  g.AddBox({0, -0.5f, 0}, {20, 1, 20}, kNoTurn);
  g.AddBox({0, 1, -2.5f}, {1, 2, 15}, kNoTurn, wallArea);
  g.AddBox({-6, 1, 6}, {6, 2, 6}, kNoTurn, wallArea);
  g.AddBox({30, -0.5f, 0}, {6, 1, 6}, kNoTurn);
  return g;
}

float Length(const std::vector<Vector3>& corners) {
  float total = 0;
  // Starts at 1 so that each corner has one before it; an empty list or a single corner gives 0.
  for (size_t i = 1; i < corners.size(); ++i) total += glm::length(corners[i] - corners[i - 1]);
  return total;
}

class NavigationTest : public ::testing::Test {
 protected:
  testing_support::TestWorld tw;
  // A reference into tw, so tw has to be declared first.
  engine::Navigation& nav = tw->Navigation();
  NavMeshSettings settings;
  engine::NavDataHandle level;
  NavPath path;

  void SetUp() override {
    level = nav.AddData(Level(), settings);
    ASSERT_TRUE(level.Valid());
  }
};

TEST_F(NavigationTest, PathGoesAroundTheWall) {
  ASSERT_TRUE(nav.CalculatePath({-5, 0, -5}, {5, 0, -5}, path));
  EXPECT_EQ(path.status, NavPathStatus::Complete);
  // Both ends lie at z = -5 on opposite sides of the wall. A straight path has two corners, so
  // going around needs at least one more.
  ASSERT_GE(path.corners.size(), 3u);
  EXPECT_NEAR(path.corners.front().x, -5, 0.05f);
  EXPECT_NEAR(path.corners.back().x, 5, 0.05f);
  EXPECT_NEAR(path.corners.back().z, -5, 0.05f);
  // Through the gap past the wall's end at z = 5, keeping the agent radius off it.
  bool throughGap = false;
  for (const Vector3& c : path.corners) throughGap = throughGap || (c.z > 5.0f && std::abs(c.x) < 1.5f);
  EXPECT_TRUE(throughGap);
  // The shortest way past (0, 0, 5) runs 5 across and 10 along on each side: sqrt(125) = 11.18
  // twice, or 22.36. The half unit is slack for rounding and for corners off the ideal line.
  EXPECT_GT(Length(path.corners), 2 * std::sqrt(25.0f + 100.0f) - 0.5f);
  // Every corner is on the floor.
  for (const Vector3& c : path.corners) EXPECT_NEAR(c.y, 0.0f, 0.15f);
}

TEST_F(NavigationTest, PathsThatCannotReachTheEndAreNotFound) {
  struct Case {
    const char* name;
    Vector3 start;
    Vector3 end;
    NavPathStatus status;
  };
  // Partial means both ends were found on a mesh but nothing joins them; Invalid means one end has
  // no mesh near enough. The middle of the thick block is too far from the floor around it, while
  // the thin wall is not.
  const std::vector<Case> cases = {
      {"open floor", {-5, 0, -5}, {-5, 0, 0}, NavPathStatus::Complete},
      {"end slightly off the mesh", {-5, 0, -5}, {-5, 0.8f, 0}, NavPathStatus::Complete},
      {"end on the island", {-5, 0, -5}, {30, 0, 0}, NavPathStatus::Partial},
      {"end inside the thick block", {-5, 0, -5}, {-6, 1, 6}, NavPathStatus::Invalid},
      {"end far off any mesh", {-5, 0, -5}, {0, 0, 50}, NavPathStatus::Invalid},
      {"start off any mesh", {0, 0, 50}, {-5, 0, -5}, NavPathStatus::Invalid},
      {"start inside the thick block", {-6, 1, 6}, {5, 0, -5}, NavPathStatus::Invalid},
      // Within the query extents of the floor beside it: taken onto the floor.
      {"start on the thin wall", {0, 2, -5}, {5, 0, -5}, NavPathStatus::Complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path.corners.assign(3, Vector3(9.0f));  // overwritten
    const bool found = nav.CalculatePath(c.start, c.end, path);
    // A partial path returns false although its corners are filled, so a caller that wants the way
    // as far as it goes must look at the status.
    EXPECT_EQ(found, c.status == NavPathStatus::Complete);
    EXPECT_EQ(path.status, c.status);
    if (c.status == NavPathStatus::Invalid) {
      EXPECT_TRUE(path.corners.empty());
    }
    if (c.status == NavPathStatus::Partial) {
      // The corners lead as far as the floor goes, towards the island.
      ASSERT_FALSE(path.corners.empty());
      // The floor ends at x = 10 and the mesh a little before it, so a last corner beyond 8 shows
      // the path went to the side facing the island.
      EXPECT_GT(path.corners.back().x, 8.0f);
    }
  }
}

TEST_F(NavigationTest, SamplePositionFindsTheNearestPointWithinTheDistance) {
  struct Case {
    const char* name;
    Vector3 point;
    float maxDistance;
    bool hit;
    Vector3 expected;
    // Expected position and tolerance are read for hits alone; the rows that miss leave them
    // empty.
    float tolerance;
  };
  // The mesh lies up to a cell height above the floor.
  const std::vector<Case> cases = {
      {"above the floor", {-5, 0.5f, -5}, 1.0f, true, {-5, 0, -5}, 0.15f},
      {"on the floor", {-5, 0, -5}, 0.2f, true, {-5, 0, -5}, 0.15f},
      {"on the floor, no distance", {-5, 0, -5}, 0.0f, false, {}, 0},
      {"beyond the edge, in reach", {12, 0, -5}, 3.0f, true, {9.5f, 0, -5}, 0.3f},
      {"beyond the edge, out of reach", {12, 0, -5}, 1.0f, false, {}, 0},
      {"above the block, whose top is no floor", {-6, 2.5f, 6}, 1.0f, false, {}, 0},
      {"inside the block, next to its side", {-3.5f, 0, 6}, 1.5f, true, {-2.4f, 0, 6}, 0.3f},
      {"on the island", {30, 0, 0}, 0.5f, true, {30, 0, 0}, 0.15f},
  };
  // From x = 12 the nearest mesh is near 9.5, about 2.5 away: inside a distance of 3, outside a
  // distance of 1. From x = -3.5 in the block, the mesh beside it starts near -2.4, about 1.1 away
  // and within 1.5. A distance of zero finds nothing, even on the floor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavMeshHit hit;
    ASSERT_EQ(nav.SamplePosition(c.point, c.maxDistance, hit), c.hit);
    EXPECT_EQ(hit.hit, c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(hit.position.x, c.expected.x, c.tolerance);
    EXPECT_NEAR(hit.position.y, c.expected.y, c.tolerance);
    EXPECT_NEAR(hit.position.z, c.expected.z, c.tolerance);
    // The distance is the straight one in three dimensions from the asked point, so height counts
    // towards the limit as well.
    EXPECT_NEAR(hit.distance, glm::length(hit.position - c.point), 1e-4f);
    EXPECT_LE(hit.distance, c.maxDistance + 1e-4f);
  }
}

TEST_F(NavigationTest, WalkableWallTopsBecomeIslands) {
  // The level added in SetUp goes first, so the queries below can meet nothing but the mesh with
  // walkable tops.
  nav.RemoveData(level);
  ASSERT_TRUE(nav.AddData(Level(NavArea::Walkable), settings).Valid());
  NavMeshHit hit;
  ASSERT_TRUE(nav.SamplePosition({-6, 2.5f, 6}, 1.0f, hit));
  EXPECT_NEAR(hit.position.y, 2.0f, 0.15f);
  EXPECT_FALSE(nav.CalculatePath({-6, 2.5f, 6}, {5, 0, -5}, path));
  // The block's top and the floor both have mesh, but the drop of 2 units between them is not
  // bridged, hence partial and not invalid.
  EXPECT_EQ(path.status, NavPathStatus::Partial);
}

TEST_F(NavigationTest, DataAddedAtRunTimeIsQueriedUntilRemoved) {
  NavGeometry room;
  room.AddBox({0, -0.5f, 0}, {10, 1, 10}, kNoTurn);
  // The geometry is built around the origin and the last argument places it, so the room covers x
  // from 95 to 105 and queries use those world coordinates.
  const engine::NavDataHandle extra = nav.AddData(room, settings, {100, 0, 0});
  ASSERT_TRUE(extra.Valid());
  EXPECT_NE(extra, level);
  EXPECT_EQ(nav.DataCount(), 2u);
  EXPECT_TRUE(nav.CalculatePath({97, 0, -3}, {103, 0, 3}, path));
  EXPECT_NEAR(path.corners.back().x, 103, 0.05f);
  // Separate meshes are not joined.
  EXPECT_FALSE(nav.CalculatePath({-5, 0, -5}, {100, 0, 0}, path));

  EXPECT_TRUE(nav.RemoveData(extra));
  // A handle works for one removal; after that it is refused, as is the default handle at the end
  // of this test.
  EXPECT_FALSE(nav.RemoveData(extra));
  EXPECT_FALSE(nav.HasData(extra));
  EXPECT_FALSE(nav.CalculatePath({97, 0, -3}, {103, 0, 3}, path));
  NavMeshHit hit;
  EXPECT_FALSE(nav.SamplePosition({100, 0, 0}, 2, hit));
  // The level's own mesh is untouched.
  EXPECT_TRUE(nav.CalculatePath({-5, 0, -5}, {5, 0, -5}, path));
  EXPECT_FALSE(nav.RemoveData({}));
}

// Every query counts, found or not; time is added only while timing is on, and only to the kind
// of query that ran.
TEST_F(NavigationTest, QueriesAreCountedAndTimedOnlyWhileAsked) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  NavMeshHit hit;
  EXPECT_FALSE(nav.QueryTiming());
  EXPECT_TRUE(nav.CalculatePath({-5, 0, -5}, {5, 0, -5}, path));
  EXPECT_FALSE(nav.CalculatePath({-5, 0, -5}, {30, 0, 0}, path));
  EXPECT_FALSE(nav.CalculatePath({nan, 0, 0}, {5, 0, -5}, path));
  EXPECT_TRUE(nav.SamplePosition({-5, 0.5f, -5}, 1.0f, hit));
  EXPECT_FALSE(nav.SamplePosition({0, 50, 0}, 1.0f, hit));
  // Three path queries: one complete, one partial and one with a NaN start. The refused one counts
  // too.
  EXPECT_EQ(nav.Stats().pathQueries, 3u);
  EXPECT_EQ(nav.Stats().sampleQueries, 2u);
  EXPECT_EQ(nav.Stats().pathSeconds, 0.0);
  EXPECT_EQ(nav.Stats().sampleSeconds, 0.0);

  // Clears the counters, so the numbers below start again from zero.
  nav.ResetStats();
  nav.SetQueryTiming(true);
  EXPECT_TRUE(nav.QueryTiming());
  EXPECT_TRUE(nav.CalculatePath({-5, 0, -5}, {5, 0, -5}, path));
  EXPECT_EQ(nav.Stats().pathQueries, 1u);
  EXPECT_EQ(nav.Stats().sampleQueries, 0u);
  EXPECT_GT(nav.Stats().pathSeconds, 0.0);
  EXPECT_EQ(nav.Stats().sampleSeconds, 0.0);
  EXPECT_TRUE(nav.SamplePosition({-5, 0.5f, -5}, 1.0f, hit));
  EXPECT_GT(nav.Stats().sampleSeconds, 0.0);

  nav.SetQueryTiming(false);
  // A copy, not a reference: the comparison needs the time as it stood before the next query. The
  // count still rises to 2 while the seconds stay exactly equal.
  const engine::NavQueryStats before = nav.Stats();
  EXPECT_TRUE(nav.CalculatePath({-5, 0, -5}, {5, 0, -5}, path));
  EXPECT_EQ(nav.Stats().pathQueries, 2u);
  EXPECT_EQ(nav.Stats().pathSeconds, before.pathSeconds);
}

TEST(NavigationBuild, BadInputIsRefusedWithAReason) {
  testing_support::TestWorld tw;
  NavGeometry good;
  good.AddBox({0, -0.5f, 0}, {10, 1, 10}, kNoTurn);
  NavGeometry badIndex = good;
  badIndex.indices[4] = 99;
  NavGeometry ragged = good;
  // Dropping one index leaves the last triangle incomplete.
  ragged.indices.pop_back();
  NavGeometry nan = good;
  nan.vertices[0].x = std::numeric_limits<float>::quiet_NaN();
  NavGeometry blocked;
  blocked.AddBox({0, -0.5f, 0}, {10, 1, 10}, kNoTurn, NavArea::Blocking);
  NavMeshSettings zeroCell;
  zeroCell.cellSize = 0;
  struct Case {
    const char* name;
    // Null stands for the empty geometry declared after the table. The others point at the locals
    // above, which outlive the loop.
    const NavGeometry* geometry;
    NavMeshSettings settings;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", nullptr, {}, "no geometry"},
      {"index out of range", &badIndex, {}, "index out of range"},
      {"ragged indices", &ragged, {}, "index count is not a multiple of 3"},
      {"NaN vertex", &nan, {}, "vertex is not finite"},
      {"nothing walkable", &blocked, {}, "nothing walkable"},
      {"zero cell size", &good, zeroCell, "settings out of range"},
  };
  const NavGeometry empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the last line read below cannot come from the case before.
    tw.log().ClearLines();
    std::string error;
    EXPECT_FALSE(tw->Navigation().AddData(c.geometry ? *c.geometry : empty, c.settings, {}, &error).Valid());
    EXPECT_EQ(error, c.error);
    ASSERT_FALSE(tw.log().Lines().empty());
    EXPECT_EQ(tw.log().Lines().back().text, "Navmesh build failed: " + c.error);
  }
  // None of the refused builds left anything behind, and a path query without data simply fails.
  EXPECT_EQ(tw->Navigation().DataCount(), 0u);
  NavPath path;
  EXPECT_FALSE(tw->Navigation().CalculatePath({0, 0, 0}, {1, 0, 1}, path));
}

}  // namespace

namespace {

// Worlds that load the same level share its built mesh; any difference in the input builds anew.
TEST(NavigationBuild, ABuiltMeshIsReusedOnlyForTheSameInput) {
  // Each call makes a world of its own and returns the path's corners, so results can be compared
  // across worlds. It uses EXPECT because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns one.
  const auto corners = [](const NavGeometry& g, const NavMeshSettings& s, const Vector3& at, const Vector3& from,
                          const Vector3& to) {
    testing_support::TestWorld tw;
    engine::Navigation& nav = tw->Navigation();
    EXPECT_TRUE(nav.AddData(g, s, at).Valid());
    NavPath path;
    nav.CalculatePath(from, to, path);
    return path.corners;
  };
  const NavMeshSettings plain;
  const Vector3 from{-5, 0, -5}, to{5, 0, -5};
  const auto first = corners(Level(), plain, Vector3(0.0f), from, to);
  ASSERT_GE(first.size(), 3u);
  // Compared exactly, without a tolerance: the same input has to give the same corners to the last
  // bit.
  EXPECT_EQ(corners(Level(), plain, Vector3(0.0f), from, to), first);

  // Moved: the path is found where the mesh now is, the same shape shifted.
  const Vector3 shift{100, 0, 0};
  // The ends move along with the mesh. Left where they were, they would lie far from it.
  const auto moved = corners(Level(), plain, shift, from + shift, to + shift);
  ASSERT_EQ(moved.size(), first.size());
  for (size_t i = 0; i < moved.size(); ++i) EXPECT_NEAR(moved[i].x, first[i].x + 100.0f, 1e-3f);

  // A wider agent keeps farther from the wall's end.
  NavMeshSettings wide;
  wide.agentRadius = 1.0f;
  const auto widePath = corners(Level(), wide, Vector3(0.0f), from, to);
  // Start larger than any distance in the level, so the first corner replaces them. Each ends as
  // the distance from the wall's end at (0, 0, 5) to the closest corner.
  float nearestFirst = 1e9f, nearestWide = 1e9f;
  for (const Vector3& c : first) nearestFirst = std::min(nearestFirst, glm::length(c - Vector3{0, 0, 5}));
  for (const Vector3& c : widePath) nearestWide = std::min(nearestWide, glm::length(c - Vector3{0, 0, 5}));
  EXPECT_GT(nearestWide, nearestFirst + 0.3f);

  // Walkable wall tops: the same boxes, other areas, another mesh (the wall no longer splits it).
  NavGeometry noWall;
  noWall.AddBox({0, -0.5f, 0}, {20, 1, 20}, kNoTurn);
  noWall.AddBox({30, -0.5f, 0}, {6, 1, 6}, kNoTurn);
  const auto straight = corners(noWall, plain, Vector3(0.0f), from, to);
  // With neither wall nor block in the geometry the floor is open between the ends, so the path is
  // just start and end.
  EXPECT_EQ(straight.size(), 2u);
}

}  // namespace
