/*
 * Gathers the pages of one hierarchy and serves static lookups from them. The map answers by name,
 * while the list keeps the collection order for hiding. Both hold handles, so destroyed pages are
 * passed over, and a page added later is unknown until CollectPages runs again.
 */
#include "game/ui/page_manager.h"

#include "engine/instance_slot.h"
#include "engine/scene_object.h"
#include "engine/world.h"

namespace Game::UI {
namespace {

// Depth first: an object's own pages come before those of its children. An inactive child cuts off
// its whole subtree.
void Collect(engine::SceneObject& object, std::vector<engine::Component*>& out) {
  for (auto& c : object.Components())
    if (!c->IsDestroying() && dynamic_cast<IPage*>(c.get())) out.push_back(c.get());
  for (engine::Transform* child : object.transform.Children())
    if (child->Owner().ActiveInHierarchy()) Collect(child->Owner(), out);
}
}  // namespace

PageManager* PageManager::Instance() { return engine::InstanceSlot<PageManager>::Get(); }

void PageManager::OnCreate() {
  engine::InstanceSlot<PageManager>::Set(GetWorld(), this);
  CollectPages();
}

void PageManager::CollectPages() {
  _pages.clear();
  _order.clear();
  std::vector<engine::Component*> found;
  Collect(Owner(), found);
  for (engine::Component* c : found) {
    // Cannot be null, since Collect lets only IPage components through.
    IPage* page = dynamic_cast<IPage*>(c);
    if (!_pages.emplace(page->Name(), engine::Ref<engine::Component>(c)).second) {
      GetWorld().Log().Error("Duplicate page name: {} (at {})", page->Name(), c->Owner().Path());
      continue;
    }
    _order.emplace_back(c);
    page->Hide();
  }
}

IPage* PageManager::GetPage(std::string_view pageName) {
  engine::World& world = engine::World::Current();
  PageManager* self = Instance();
  if (self) {
    auto it = self->_pages.find(pageName);
    // A destroyed page leaves its entry behind with a null handle and is reported as missing, like
    // an unknown name.
    if (it != self->_pages.end())
      if (engine::Component* c = it->second.Get()) return dynamic_cast<IPage*>(c);
  }
  world.Log().Error("Missing page!! name:{}", pageName);
  return nullptr;
}

void PageManager::HideAllPages() {
  PageManager* self = Instance();
  if (!self) return;
  for (auto& ref : self->_order)
    if (engine::Component* c = ref.Get()) dynamic_cast<IPage*>(c)->Hide();
}

}  // namespace Game::UI
