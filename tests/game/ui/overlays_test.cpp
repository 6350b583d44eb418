// The loading screen and the line-info messages.
#include <gtest/gtest.h>

#include "engine/tweens.h"
#include "engine/ui.h"
#include "game/ui/line_info.h"
#include "game/ui/loading_canvas.h"
#include "game/ui/ui_builder.h"
#include "support/test_world.h"

namespace {

using engine::SceneObject;
using Game::UI::LoadingCanvas;
using Sources::Utility::LineInfo::LineInfoManager;
using Sources::Utility::LineInfo::LineInfoMessage;

// Checks that the loading screen keeps a single instance and that line-info messages appear, fade
// and remove themselves on time. The loading screen is shown and hidden through its Canvas. The
// line-info fixture registers the UI templates and makes a manager with a spawn object; Show then
// adds a message as a child of that object, and the tests step time to follow it. Weak references
// tell whether an object still exists after its removal.
TEST(LoadingCanvasTest, StartsHiddenAndASecondOneRemovesItself) {
  testing_support::TestWorld tw;
  SceneObject& first = tw->Construct("Loading", nullptr, [](SceneObject& o) {
    o.AddComponent<engine::Canvas>();
    o.AddComponent<LoadingCanvas>();
  });
  LoadingCanvas* loading = first.Get<LoadingCanvas>();
  EXPECT_EQ(LoadingCanvas::Instance(), loading);
  EXPECT_FALSE(loading->IsShown());
  loading->Show();
  EXPECT_TRUE(first.Get<engine::Canvas>()->Enabled());

  // Held as a Ref because the object removes itself: the reference turns empty, where a plain
  // pointer would dangle.
  engine::Ref<SceneObject> second = &tw->Construct("Loading2", nullptr, [](SceneObject& o) {
    o.AddComponent<engine::Canvas>();
    o.AddComponent<LoadingCanvas>();
  });
  tw.Step();
  EXPECT_FALSE(second);
  EXPECT_EQ(LoadingCanvas::Instance(), loading);
  // The first screen was shown before the second was made, so the newcomer must not hide it while
  // removing itself.
  EXPECT_TRUE(loading->IsShown());
  loading->Hide();
  EXPECT_FALSE(first.Get<engine::Canvas>()->Enabled());
}

class LineInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before any Show, since each message is a copy of a registered template.
    Game::UI::RegisterUiTemplates(tw.world());
    tw->Construct("Canvas", nullptr, [&](SceneObject& o) {
      o.AddComponent<engine::Canvas>();
      spawn = &tw->CreateObject("Messages", &o);
      o.AddComponent<LineInfoManager>().spawnPosition = spawn;
    });
  }
  // Finds messages by sibling order, oldest first, and returns null when there are fewer than `i`
  // + 1 children.
  LineInfoMessage* Message(size_t i) {
    const auto& children = spawn->transform.Children();
    return i < children.size() ? children[i]->Owner().Get<LineInfoMessage>() : nullptr;
  }
  static float Alpha(LineInfoMessage* m) { return m->Get<engine::CanvasGroup>()->alpha; }

  testing_support::TestWorld tw;
  SceneObject* spawn = nullptr;
};

TEST_F(LineInfoTest, AMessageFadesInStaysAndIsGoneAfterItsFade) {
  LineInfoManager::Show("Lobby full", 1.5f);
  LineInfoMessage* m = Message(0);
  ASSERT_NE(m, nullptr);
  // Taken now because `m` is invalid once the message has removed itself.
  engine::Ref<SceneObject> object = &m->Owner();
  EXPECT_EQ(m->messageText->text, "Lobby full");
  EXPECT_FLOAT_EQ(Alpha(m), 0.0f);
  EXPECT_FLOAT_EQ(m->GetTransform().LocalScale().x, 3.0f);

  // A message starts transparent and at three times its size; a quarter of a second is enough for
  // both to reach 1.
  tw->StepFor(0.25, 1.0 / 60.0);
  EXPECT_FLOAT_EQ(Alpha(m), 1.0f);
  EXPECT_FLOAT_EQ(m->GetTransform().LocalScale().x, 1.0f);
  EXPECT_FLOAT_EQ(m->GetTransform().LocalScale().z, 1.0f);

  tw->StepFor(1.2, 1.0 / 60.0);  // 1.45 s
  // The shown time of 1.5 s counts from Show and includes the fade-in: at 1.45 s the message is
  // still fully opaque.
  EXPECT_FLOAT_EQ(Alpha(m), 1.0f);
  tw->StepFor(0.2, 1.0 / 60.0);  // 1.65 s: fading
  EXPECT_LT(Alpha(m), 1.0f);
  EXPECT_GT(Alpha(m), 0.0f);
  tw->StepFor(0.28, 1.0 / 60.0);  // 1.93 s
  // The fade takes about half a second after the 1.5 s: the object still exists at 1.93 s and is
  // gone at 2.05 s.
  EXPECT_TRUE(object);
  tw->StepFor(0.12, 1.0 / 60.0);  // 2.05 s
  EXPECT_FALSE(object);
}

TEST_F(LineInfoTest, TwoMessagesInOneFrameStackAndCloseOnTheirOwnTimes) {
  LineInfoManager::Show("first", 1.0f);
  LineInfoManager::Show("second", 2.0f);
  ASSERT_EQ(spawn->transform.Children().size(), 2u);
  // The newer one is the last sibling: drawn above the first.
  EXPECT_EQ(Message(0)->messageText->text, "first");
  EXPECT_EQ(Message(1)->messageText->text, "second");
  engine::Ref<SceneObject> first = &Message(0)->Owner();
  engine::Ref<SceneObject> second = &Message(1)->Owner();

  // At 1.55 s the first message has had its 1 s and its fade, while the second has not reached its
  // 2 s and is still opaque. One more second, 2.55 s in all, finishes the second.
  tw->StepFor(1.55, 1.0 / 60.0);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_FLOAT_EQ(Alpha(second->Get<LineInfoMessage>()), 1.0f);
  tw->StepFor(1.0, 1.0 / 60.0);
  EXPECT_FALSE(second);
}

TEST_F(LineInfoTest, EveryShowMakesAFreshCopyOfTheTemplate) {
  LineInfoManager::Show("a", 0.1f);
  // Shown for 0.1 s plus the fade, the message is gone well before this second is over.
  tw->StepFor(1.0, 1.0 / 60.0);
  EXPECT_TRUE(spawn->transform.Children().empty());
  LineInfoManager::Show("b", 0.1f);
  ASSERT_EQ(spawn->transform.Children().size(), 1u);
  EXPECT_EQ(Message(0)->messageText->text, "b");
  // The new message starts transparent again and carries nothing over from the one that faded out.
  EXPECT_FLOAT_EQ(Alpha(Message(0)), 0.0f);
}

TEST(LineInfoWithoutManagerTest, IsLoggedAndMakesNothing) {
  testing_support::TestWorld tw;
  Game::UI::RegisterUiTemplates(tw.world());
  // Counting objects shows that no copy of the template is left behind when there is no manager to
  // place it.
  const size_t before = tw->ObjectCount();
  LineInfoManager::Show("nobody", 1.0f);
  EXPECT_EQ(tw->ObjectCount(), before);
  EXPECT_TRUE(tw.log().Contains(engine::LogLevel::Error, "No line-info manager for the message: nobody"));
}

}  // namespace
