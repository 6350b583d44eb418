/*
 * Builds scenes from a list of builder callbacks and checks how they load, unload, replace each
 * other and fail. Calls on the scene manager return tasks, which the tests read after advancing
 * the world with Step, because queued work finishes on a later frame. The fixture's list supplies
 * names, build indices and one builder that fails. The last test awaits the same kind of task from
 * a routine.
 */
#include <gtest/gtest.h>

#include "engine/world.h"
#include "support/test_world.h"

using engine::LoadSceneMode;
using engine::Scene;
using engine::SceneObject;
using testing_support::TestWorld;

namespace {

// Counts creations, so a test can tell a component that was created once from one created twice or
// not at all.
struct Marker : engine::Component {
  int created = 0;
  void OnCreate() override { ++created; }
};

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned builder keeps the raw pointer, which stays valid because the callers pass
    // string literals.
    auto simple = [](const char* root) {
      return [root](Scene&, engine::World& w) {
        SceneObject& o = w.CreateObject(root);
        o.AddComponent<Marker>();
        w.CreateObject("Child", &o);
        return true;
      };
    };
    // Position in this list is the build index: Start 0, Lobby 1, Level1 2, Broken 3. Tests use
    // these numbers, so reordering breaks them.
    tw->Scenes().SetBuildList({{"Start", simple("StartRoot")},
                               {"Lobby", simple("LobbyRoot")},
                               {"Level1", simple("LevelDesign")},
                               {"Broken", [](Scene&, engine::World& w) {
                                  // Creates an object before failing, so the failure test can see
                                  // that partial work is removed.
                                  w.CreateObject("Half").AddComponent<Marker>();
                                  return false;
                                }}});
  }
  TestWorld tw;
};

TEST_F(SceneTest, AdditiveLoadFinishesOnALaterFrame) {
  auto& scenes = tw->Scenes();
  auto task = scenes.LoadSceneAsync("Lobby");
  EXPECT_FALSE(task.IsDone());
  EXPECT_EQ(tw->FindByPath("/LobbyRoot"), nullptr);
  tw.Step();
  ASSERT_TRUE(task.IsDone());
  Scene* lobby = task.Result();
  ASSERT_NE(lobby, nullptr);
  EXPECT_EQ(lobby->Name(), "Lobby");
  EXPECT_EQ(lobby->BuildIndex(), 1);
  SceneObject* root = tw->FindByPath("/LobbyRoot");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetScene(), lobby);
  EXPECT_EQ(root->transform.Child(0)->Owner().GetScene(), lobby);
  EXPECT_EQ(root->Get<Marker>()->created, 1);
  // The first real scene becomes active; a second additive one does not.
  EXPECT_EQ(scenes.ActiveScene(), lobby);
  // Index 2 is Level1, the same scene that other tests load by name.
  auto level = scenes.LoadSceneAsync(2);
  tw.Step();
  EXPECT_EQ(scenes.ActiveScene(), lobby);
  EXPECT_TRUE(scenes.SetActiveScene(level.Result()));
  // New roots go into the active scene.
  EXPECT_EQ(tw->CreateObject("x").GetScene(), level.Result());
}

TEST_F(SceneTest, UnloadFinishesOnALaterFrameAndDestroysItsObjects) {
  auto& scenes = tw->Scenes();
  auto lobby = scenes.LoadSceneAsync("Lobby");
  auto level = scenes.LoadSceneAsync("Level1");
  tw.Step();
  // The Ref turns false once its object is destroyed, where a raw pointer would dangle after the
  // unload.
  engine::Ref<SceneObject> design = tw->FindByPath("/LevelDesign");
  ASSERT_TRUE(design);
  auto unload = scenes.UnloadSceneAsync("Level1");
  // A repeated request while the first is pending may wait or fail, but must not report success at
  // once.
  EXPECT_FALSE(scenes.UnloadSceneAsync("Level1").IsDone() && scenes.UnloadSceneAsync("Level1").Result());
  EXPECT_TRUE(design);
  tw.Step();
  ASSERT_TRUE(unload.IsDone());
  EXPECT_TRUE(unload.Result());
  EXPECT_FALSE(design);
  EXPECT_EQ(scenes.GetSceneByName("Level1"), nullptr);
  EXPECT_NE(scenes.GetSceneByName("Lobby"), nullptr);
}

TEST_F(SceneTest, SingleLoadReplacesAllButKeptObjects) {
  auto& scenes = tw->Scenes();
  scenes.LoadSceneAsync("Start");
  scenes.LoadSceneAsync("Lobby");
  tw.Step();
  SceneObject& manager = tw->CreateObject("Manager");
  // New roots join the active scene, which the single load below unloads, so without this call the
  // manager would go too.
  tw->KeepAcrossLoads(&manager);
  engine::Ref<SceneObject> keep = manager;
  engine::Ref<SceneObject> start = tw->FindByPath("/StartRoot");
  int unloaded = 0;
  scenes.sceneUnloaded.Add([&](Scene*) { ++unloaded; });
  auto level = scenes.LoadSceneAsync("Level1", LoadSceneMode::Single);
  tw.Step();
  // Start and Lobby, one notice each.
  EXPECT_EQ(unloaded, 2);
  EXPECT_FALSE(start);
  EXPECT_TRUE(keep);
  EXPECT_EQ(scenes.ActiveScene(), level.Result());
  EXPECT_EQ(tw->FindByPath("/Manager"), &manager);
}

TEST_F(SceneTest, FailuresLoadNothing) {
  auto& scenes = tw->Scenes();
  auto broken = scenes.LoadSceneAsync("Broken");
  auto unknown = scenes.LoadSceneAsync(99);
  auto unnamed = scenes.LoadSceneAsync("Nowhere");
  tw.Step();
  ASSERT_TRUE(broken.IsDone());
  EXPECT_EQ(broken.Result(), nullptr);
  EXPECT_EQ(unknown.Result(), nullptr);
  EXPECT_EQ(unnamed.Result(), nullptr);
  EXPECT_EQ(tw->FindByPath("Half", true), nullptr);
  // Zero objects in the whole world: the builder's "Half" was removed as well.
  EXPECT_EQ(tw->ObjectCount(), 0u);
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "Scene \"Broken\" failed to load"));
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "Scene with build index 99 is not in the build list"));
  EXPECT_FALSE(scenes.UnloadSceneAsync(nullptr).Result());
}

TEST_F(SceneTest, AwaitingALoadResumesInTheFrameItFinishes) {
  struct Loader : engine::Component {
    std::vector<std::string> steps;
    engine::Routine Run() {
      steps.push_back("start");
      Scene* s = co_await GetWorld().Scenes().LoadSceneAsync("Lobby");
      steps.push_back(s ? s->Name() : "null");
    }
  };
  auto& loader = tw->CreateObject("loader").AddComponent<Loader>();
  loader.StartRoutine(loader.Run());
  // StartRoutine runs the body up to its first co_await before returning, so "start" is already
  // recorded.
  EXPECT_EQ(loader.steps.size(), 1u);
  const auto frameBefore = tw->Frame();
  tw.Step();
  EXPECT_EQ(tw->Frame(), frameBefore + 1);
  EXPECT_EQ(loader.steps, (std::vector<std::string>{"start", "Lobby"}));
}

}  // namespace
