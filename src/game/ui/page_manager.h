#pragma once
// Collects the pages on its object and its active descendants once, hides them, and answers lookups
// by name. The page manager created last serves the static operations.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "game/ui/i_page.h"

namespace Game::UI {

class PageManager : public engine::Component {
 public:
  // The page under `pageName`; null, with "Missing page!! name:<name>" logged (error), when none.
  static IPage* GetPage(std::string_view pageName);
  // The same, as the page class asked for; null stays null.
  template <class T>
  static T* GetPage(std::string_view pageName);
  // Hides every collected page, in the order they were collected.
  static void HideAllPages();
  static PageManager* Instance();

  // Replaces the collection: every IPage on this object and its active descendants, in hierarchy
  // order, each hidden as it is added. A second page under a name already taken is left out, with an
  // error logged.
  void CollectPages();
  void OnCreate() override;

  size_t PageCount() const { return _pages.size(); }

 private:
  // Pages are components; the handle reads null once a page is destroyed.
  std::map<std::string, engine::Ref<engine::Component>, std::less<>> _pages;
  std::vector<engine::Ref<engine::Component>> _order;
};

template <class T>
T* PageManager::GetPage(std::string_view pageName) {
  IPage* page = GetPage(pageName);
  if (!page) return nullptr;
  // Asking for a page under the wrong class is a programming error.
  T* typed = dynamic_cast<T*>(page);
  return typed;
}

}  // namespace Game::UI
