/*
 * Checks how named looks are loaded from a JSON file into a world and then attached to scene
 * objects as mesh, line and burst views. Loading has to come first, because the Add calls resolve
 * a name against what the world already holds. Googletest builds a new fixture for each test, so
 * looks and log lines never carry over from one test to another.
 */
#include "game/content/looks.h"

#include <gtest/gtest.h>

#include "content_test_support.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "support/files.h"
#include "support/test_world.h"

namespace {

class LooksTest : public ::testing::Test {
 protected:
  testing_support::TestWorld tw;
  testing_support::TempDir dir{"looks"};

  // Every call overwrites the same file but loads into the same world, so a test can see what an
  // earlier load left behind.
  bool Load(const nlohmann::json& doc, std::string& error) {
    testing_support::WriteFile(dir.path() / "looks.json", doc.dump());
    return Sources::LoadLooksFile(tw.world(), dir.path() / "looks.json", error);
  }
};

TEST_F(LooksTest, AuthoredLooksGiveEveryViewItsShapeSizeAndColour) {
  std::string error;
  ASSERT_TRUE(Sources::LoadLooksFile(tw.world(), content_test::ContentDir() / "looks.json", error)) << error;
  engine::SceneObject& o = tw->CreateObject("Thing");
  const engine::MeshView& mele = Sources::AddMeshLook(o, "Monsters/Mele");
  EXPECT_EQ(mele.look, "Monsters/Mele");
  EXPECT_EQ(mele.shape, engine::MeshShape::Box);
  EXPECT_NEAR(mele.color.r, 0xc0 / 255.0f, 1e-6);
  EXPECT_FLOAT_EQ(mele.offset.y, 0.6f);
  const engine::LineView& arrow = Sources::AddLineLook(o, "Monsters/JumpIndicator");
  EXPECT_EQ(arrow.figure, engine::LineView::Figure::Arrow);
  EXPECT_FLOAT_EQ(arrow.length, 8.0f);
  // Alpha is a byte scaled to 0..1: 0xcc is 204, and 204 / 255 gives 0.8.
  EXPECT_NEAR(arrow.color.a, 0xcc / 255.0f, 1e-6);
  EXPECT_EQ(Sources::AddBurstLook(o, "Monsters/Death").count, 24);
  EXPECT_EQ(Sources::LookColor(tw.world(), "Monsters/Mele"), mele.color);
  EXPECT_TRUE(tw->Log().Lines().empty() || tw->Log().Lines().back().level != engine::LogLevel::Warning);
}

TEST_F(LooksTest, AnUnknownLookIsDrawnPlainAndReportedOnce) {
  engine::SceneObject& o = tw->CreateObject("Thing");
  Sources::AddMeshLook(o, "Nothing");
  // The repeated request separates one report per name from one per call: the count below must
  // stay at 1.
  const engine::MeshView& again = Sources::AddMeshLook(o, "Nothing");
  EXPECT_EQ(again.color, engine::Color::White());
  EXPECT_EQ(tw->Log().Count("No mesh look \"Nothing\"; drawing it plain white"), 1u);
}

TEST_F(LooksTest, FaultyFilesAreRefusedWithTheFieldAndKeepTheLooksLoaded) {
  std::string error;
  const nlohmann::json good = {{"name", "B"}, {"shape", "Box"}, {"size", {1, 1, 1}}, {"color", "#102030"}};
  nlohmann::json first = good;
  first["name"] = "A";
  ASSERT_TRUE(Load({{"meshes", nlohmann::json::array({first})}}, error)) << error;
  // Changes or adds one key on a copy of the valid mesh, so a refusal can only come from that key.
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json m = good;
    m[key] = std::move(value);
    return m;
  };
  struct Case {
    const char* what;
    nlohmann::json mesh;
    const char* message;
  };
  const Case cases[] = {
      {"bad colour", with("color", "#1020"), "$.meshes[0].color"},
      {"not hex", with("color", "#10203g"), "$.meshes[0].color"},
      {"unknown shape", with("shape", "Cone"), "$.meshes[0].shape"},
      {"unknown field", with("glow", 1), "glow"},
  };
  for (const Case& c : cases) {
    // Without this, text left by the previous case could satisfy the search below.
    error.clear();
    EXPECT_FALSE(Load({{"meshes", nlohmann::json::array({c.mesh})}}, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  EXPECT_FALSE(Load({{"meshes", nlohmann::json::array({good, good})}}, error));
  EXPECT_NE(error.find("a second look \"B\""), std::string::npos) << error;
  engine::SceneObject& o = tw->CreateObject("Thing");
  // Green 0x20 is 32 / 255, about 0.125, whereas the white fallback would give 1.0, so this proves
  // that "A" itself survived.
  EXPECT_NEAR(Sources::AddMeshLook(o, "A").color.g, 0x20 / 255.0f, 1e-6) << "the last good file still holds";
}

}  // namespace
