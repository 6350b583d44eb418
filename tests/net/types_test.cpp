/*
 * Checks the text given for shutdown codes and the packing of a scene build index and object order
 * into one network id, where a value too large for its field must give no id. The table test calls
 * the packing function directly. The last test takes the same limits through a running session: a
 * scene manager hands over a list in which the object's position sets its order, and the runner
 * either attaches the object under the expected id or leaves it invalid and logs an error.
 */
#include "net/types.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "net/net_object.h"
#include "net/runner.h"
#include "net/scene_manager.h"
#include "support/test_world.h"

TEST(ShutdownReasonTest, NamesFixedCodesAndUnknownOnes) {
  EXPECT_EQ(net::ShutdownReasonName(net::ShutdownReason::Ok), "Ok");
  EXPECT_EQ(net::ShutdownReasonName(net::ShutdownReason::ServerInRoom), "ServerInRoom");
  EXPECT_EQ(net::ShutdownReasonName(net::ShutdownReason::GameIsFull), "GameIsFull");
  EXPECT_EQ(net::ShutdownReasonName(static_cast<net::ShutdownReason>(100)), "ShutdownReason(100)");
}

// A build index or an order that does not fit its bits gives no id, never another object's.
TEST(SceneObjectIdTest, FieldsThatDoNotFitGiveNoId) {
  struct Case {
    int buildIndex;
    uint32_t order;
    net::NetId id;
  };
  // An accepted id is the top bit, then 15 bits of build index, then 16 bits of order: scene 2,
  // order 5 gives 0x80000000 + 0x20000 + 5 = 0x80020005. Both maxima together fill all 32 bits.
  const std::vector<Case> cases = {
      {2, 5, 0x80020005u},
      {0, 0, 0x80000000u},
      {net::kMaxSceneBuildIndex, net::kMaxSceneObjectOrder, 0xFFFFFFFFu},
      {net::kMaxSceneBuildIndex + 1, 0, net::kNoNetId},  // would read as scene 0
      {0x8002, 5, net::kNoNetId},                        // would read as scene 2
      {-1, 0, net::kNoNetId},
      {1, net::kMaxSceneObjectOrder + 1, net::kNoNetId},  // would read as order 0
      {1, 0xFFFFFFFFu, net::kNoNetId},
  };
  for (const Case& c : cases) {
    const net::NetId id = net::SceneObjectId(c.buildIndex, c.order);
    EXPECT_EQ(id, c.id) << c.buildIndex << "/" << c.order;
    EXPECT_TRUE(id == net::kNoNetId || net::IsSceneId(id));
  }
}

namespace {

// Reports one network object for the scene, placed after `padding` empty places.
class OneObjectScene final : public net::SceneManagerBase {
 public:
  size_t padding = 0;
  net::NetObject* object = nullptr;
  // Both scene arguments are ignored. The object is stored and handed to `finished` without a
  // suspension between, so a test that sees `object` set knows the runner has already received the
  // list.
  engine::Routine SwitchScene(int, int, net::SceneSwitchDone finished) override {
    std::vector<net::NetObject*> objects(padding, nullptr);
    object = &GetWorld().CreateObject("Placed").AddComponent<net::NetObject>();
    objects.push_back(object);
    finished(std::move(objects));
    co_return;
  }
};

}  // namespace

// The runner refuses (and logs) a scene object whose id would alias another's, instead of attaching it.
TEST(SceneObjectIdTest, SceneObjectsWhoseIdDoesNotFitAreRefused) {
  struct Case {
    int buildIndex;
    size_t padding;
    net::NetId id;  // kNoNetId: refused
  };
  // Padding becomes the order, so 65535 empty places still fit and 65536 do not. Build index 32769
  // keeps only 1 in its low 15 bits, which would alias scene 1.
  const std::vector<Case> cases = {
      {1, 0, 0x80010000u},
      {1, net::kMaxSceneObjectOrder, 0x8001FFFFu},
      {1, net::kMaxSceneObjectOrder + 1, net::kNoNetId},
      {net::kMaxSceneBuildIndex + 2, 0, net::kNoNetId},
  };
  // Each case gets its own world, so no object, id or log line carries over from the one before.
  for (const Case& c : cases) {
    testing_support::TestWorld t;
    engine::SceneObject& root = t->CreateObject("Launcher");
    auto& runner = root.AddComponent<net::SessionRunner>();
    auto& scenes = root.AddComponent<OneObjectScene>();
    scenes.padding = c.padding;
    net::SessionArgs args;
    args.sceneManager = &scenes;
    auto start = runner.Start(args);
    for (int i = 0; i < 10 && !start.IsDone(); ++i) t.Step();
    ASSERT_TRUE(start.IsDone() && start.Result().ok);
    runner.SetActiveScene(c.buildIndex);
    for (int i = 0; i < 10 && scenes.object == nullptr; ++i) t.Step();
    ASSERT_NE(scenes.object, nullptr);
    const auto trace = ::testing::Message() << c.buildIndex << "/" << c.padding;
    if (c.id != net::kNoNetId) {
      EXPECT_TRUE(scenes.object->IsValid()) << trace;
      EXPECT_EQ(scenes.object->Id(), c.id) << trace;
      continue;
    }
    EXPECT_FALSE(scenes.object->IsValid()) << trace;
    // Masking gives the id a truncated build index would have produced. Both refused cases come
    // down to scene 1, order 0, so nothing may be found there.
    EXPECT_EQ(runner.FindObject(net::SceneObjectId(c.buildIndex & 0x7FFF, 0)), nullptr) << trace;
    EXPECT_EQ(runner.FindObject(net::SceneObjectId(1, 0)), nullptr) << trace;
    // The count is 1 even behind 65536 empty places: null entries are not reported as refused
    // objects.
    EXPECT_TRUE(t.log().Contains(engine::LogLevel::Error,
                                 fmt::format("1 network objects of scene {} refused: a scene id holds build "
                                             "indices up to 32767 and 65536 objects per scene",
                                             c.buildIndex)))
        << trace;
  }
}
