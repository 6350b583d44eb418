// The page manager's collection and lookups, and the waiting overlay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui.h"
#include "game/ui/page_manager.h"
#include "game/ui/waiting_page.h"
#include "support/test_world.h"

namespace {

using engine::LogLevel;
using engine::SceneObject;
using Game::UI::IPage;
using Game::UI::PageManager;
using Game::UI::WaitingPage;

// Checks how the page manager collects pages, finds them by name and hides them, and how the
// waiting overlay behaves with and without a delay. Fake pages write their names to the list
// behind this pointer whenever they are hidden, so a test can see both which pages the manager
// reached and in what order. The hierarchies are built inside Construct, and the manager collects
// once the builder has returned. The overlay tests then step frames to check the delay.
std::vector<std::string>* g_hidden = nullptr;

// A page without visuals that reports its state through a flag. It starts as shown, so being
// hidden by the manager's collection is a visible change.
class FakePage : public engine::Component, public IPage {
 public:
  std::string name;
  std::string Name() const override { return name; }
  bool IsVisible() const override { return shown; }
  void Show() override { shown = true; }
  void Hide() override {
    shown = false;
    if (g_hidden) g_hidden->push_back(name);
  }
  bool shown = true;
};

// No object ever gets this type; it exists so that a typed lookup can ask for the wrong one.
class OtherPage : public FakePage {};

class PageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_hidden = &hidden; }
  // `hidden` is destroyed before the world, so the pointer is dropped here and a Hide during the
  // world's teardown cannot write to a dead list.
  void TearDown() override { g_hidden = nullptr; }

  // The active state is set before the component is added, and the name after it. Inside a
  // Construct builder the manager has not collected yet, so it sees the final name.
  static FakePage& AddPage(SceneObject& parent, const std::string& name, bool active = true) {
    SceneObject& o = parent.GetWorld().CreateObject(name, &parent);
    o.SetActive(active);
    auto& page = o.AddComponent<FakePage>();
    page.name = name;
    return page;
  }

  testing_support::TestWorld tw;
  std::vector<std::string> hidden;
};

TEST_F(PageManagerTest, CollectsActivePagesInHierarchyOrderAndHidesThem) {
  FakePage* late = nullptr;
  SceneObject& root = tw->Construct("Pages", nullptr, [&](SceneObject& o) {
    auto& own = o.AddComponent<FakePage>();
    own.name = "Own";
    // Added before the child pages exist, yet they are collected, because collection waits for the
    // builder to finish.
    o.AddComponent<PageManager>();
    FakePage& first = AddPage(o, "First");
    AddPage(first.Owner(), "Nested");
    AddPage(o, "Inactive", false);
    AddPage(o, "Second");
  });
  // Depth first, parents before children: the manager's own object, then First with its child
  // Nested, then Second. Inactive is skipped, which leaves four pages.
  EXPECT_EQ(hidden, (std::vector<std::string>{"Own", "First", "Nested", "Second"}));
  EXPECT_EQ(root.Get<PageManager>()->PageCount(), 4u);
  EXPECT_NE(PageManager::GetPage("Nested"), nullptr);
  EXPECT_FALSE(PageManager::GetPage("Second")->IsVisible());

  // Collected once: pages under an inactive object at that moment, or made later, are never found.
  root.transform.Children()[1]->Owner().SetActive(true);
  late = &AddPage(root, "Late");
  tw.log().ClearLines();
  EXPECT_EQ(PageManager::GetPage("Inactive"), nullptr);
  EXPECT_EQ(PageManager::GetPage("Late"), nullptr);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, "Missing page!! name:Late"));
  // Never collected, so never hidden either: it keeps the shown state it was made with.
  EXPECT_TRUE(late->IsVisible());
}

TEST_F(PageManagerTest, MissingPagesAreLoggedAndNull) {
  tw->Construct("Pages", nullptr, [&](SceneObject& o) {
    o.AddComponent<PageManager>();
    AddPage(o, "Lobby");
  });
  tw.log().ClearLines();
  EXPECT_EQ(PageManager::GetPage("Result"), nullptr);
  EXPECT_EQ(PageManager::GetPage<FakePage>("Result"), nullptr);
  // The plain and the typed lookup each log the miss, hence two lines.
  EXPECT_EQ(tw.log().Count("Missing page!! name:Result"), 2u);
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, "Missing page!! name:Result"));

  EXPECT_NE(PageManager::GetPage<FakePage>("Lobby"), nullptr);
  // The name is taken, but by a page of another type, so the typed lookup gives null instead of a
  // wrongly cast pointer.
  EXPECT_EQ(PageManager::GetPage<OtherPage>("Lobby"), nullptr);
}

TEST_F(PageManagerTest, TheManagerCreatedLastServesAndHideAllReachesEveryPage) {
  tw->Construct("Old", nullptr, [&](SceneObject& o) {
    o.AddComponent<PageManager>();
    AddPage(o, "OldPage");
  });
  FakePage* a = nullptr;
  FakePage* b = nullptr;
  tw->Construct("New", nullptr, [&](SceneObject& o) {
    o.AddComponent<PageManager>();
    // B is made before A so that creation order and alphabetical order differ in the check below.
    b = &AddPage(o, "B");
    a = &AddPage(o, "A");
  });
  // The newer manager answers all lookups, and pages collected by the older one can no longer be
  // found.
  EXPECT_EQ(PageManager::GetPage("OldPage"), nullptr);
  a->Show();
  b->Show();
  // Collection has already hidden these pages once; clearing leaves only what HideAllPages does.
  hidden.clear();
  PageManager::HideAllPages();
  EXPECT_EQ(hidden, (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(a->IsVisible());
}

TEST_F(PageManagerTest, ASecondPageUnderATakenNameIsLeftOut) {
  FakePage* first = nullptr;
  FakePage* second = nullptr;
  tw->Construct("Pages", nullptr, [&](SceneObject& o) {
    o.AddComponent<PageManager>();
    first = &AddPage(o, "Lobby");
    second = &AddPage(o, "Lobby");
  });
  EXPECT_EQ(PageManager::GetPage("Lobby"), first);
  // The first page keeps the name. The second is not taken in at all, so it is not hidden with the
  // others and stays visible.
  EXPECT_TRUE(second->IsVisible());
  EXPECT_TRUE(tw.log().Contains(LogLevel::Error, "Duplicate page name: Lobby (at /Pages/Lobby)"));
}

class WaitingPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw->Construct("Pages", nullptr, [&](SceneObject& o) {
      o.AddComponent<PageManager>();
      SceneObject& w = tw->CreateObject("Waiting", &o);
      group = &w.AddComponent<engine::CanvasGroup>();
      page = &w.AddComponent<WaitingPage>();
      // Gives the overlay a later sibling. It starts at index 0, so index 1 in the tests means it
      // has moved to the end, above the sibling.
      tw->CreateObject("Sibling", &o);
    });
  }
  // Steps `seconds` of frames; true when the overlay was visible in any of them.
  bool EverVisible(double seconds) {
    bool seen = false;
    for (double t = 0.0; t < seconds; t += 1.0 / 60.0) {
      tw.Step();
      seen = seen || page->IsVisible();
    }
    return seen;
  }

  testing_support::TestWorld tw;
  engine::CanvasGroup* group = nullptr;
  WaitingPage* page = nullptr;
};

TEST_F(WaitingPageTest, IsCollectedHiddenAndPublished) {
  EXPECT_EQ(WaitingPage::Instance(), page);
  EXPECT_EQ(PageManager::GetPage("Waiting"), page);
  EXPECT_FALSE(page->IsVisible());
  EXPECT_FALSE(group->blocksRaycasts);
}

TEST_F(WaitingPageTest, ADelayedShowBlocksAtOnceAndAppearsAfterTheDelay) {
  page->Show(0.2f);
  // Input is blocked from the call itself, while the overlay is still invisible.
  EXPECT_TRUE(group->blocksRaycasts);
  EXPECT_EQ(page->GetTransform().SiblingIndex(), 1);
  // 0.15 s stays under the 0.2 s delay; the further 0.1 s brings the total to about 0.25 s and
  // past it.
  EXPECT_FALSE(EverVisible(0.15));
  tw->StepFor(0.1, 1.0 / 60.0);
  EXPECT_TRUE(page->IsVisible());
  EXPECT_FLOAT_EQ(group->alpha, 1.0f);
}

TEST_F(WaitingPageTest, HideWithinTheDelayKeepsItInvisibleAndReleasesInput) {
  page->Show(0.2f);
  tw->StepFor(0.1, 1.0 / 60.0);
  page->Hide();
  EXPECT_FALSE(group->blocksRaycasts);
  // Only about 0.1 s of the delay was left, so a full second would show an overlay that had not
  // been cancelled.
  EXPECT_FALSE(EverVisible(1.0));
}

TEST_F(WaitingPageTest, HideAllPagesStopsAPendingOverlay) {
  page->Show(0.2f);
  EXPECT_TRUE(page->IsPending());
  // The overlay is pending but not yet visible, so hiding has to reach pages whatever their
  // visibility.
  PageManager::HideAllPages();
  EXPECT_FALSE(page->IsPending());
  EXPECT_FALSE(EverVisible(1.0));
  EXPECT_FALSE(group->blocksRaycasts);
}

TEST_F(WaitingPageTest, ShowWithoutDelayIsImmediateAndOnTop) {
  page->Show();
  EXPECT_TRUE(page->IsVisible());
  EXPECT_TRUE(group->blocksRaycasts);
  EXPECT_EQ(page->GetTransform().SiblingIndex(), 1);
}

}  // namespace
