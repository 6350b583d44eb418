/*
 * Swaps one scene for another by awaiting the old one's unload and then the new one's load, and
 * hands the network objects found to the `finished` callback.
 */
#include "net/scene_manager.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "net/net_object.h"

namespace net {

void SceneManagerBase::Shutdown(SessionRunner& /*runner*/) { _runner = nullptr; }

// Lists objects root by root; the runner derives ids from this order.
std::vector<NetObject*> SceneManagerBase::FindNetworkObjects(const engine::Scene* scene) {
  std::vector<NetObject*> out;
  if (!scene) return out;
  for (engine::SceneObject* root : scene->Roots()) {
    for (NetObject* o : root->GetAllInChildren<NetObject>(true)) out.push_back(o);
  }
  return out;
}

engine::Routine BasicSceneManager::SwitchScene(int prevScene, int newScene, SceneSwitchDone finished) {
  // `finished` is called even with nothing to load, or the runner would stay marked as switching.
  if (prevScene == newScene || newScene < 0) {
    finished({});
    co_return;
  }
  auto& scenes = GetWorld().Scenes();
  if (prevScene >= 0) {
    if (engine::Scene* previous = scenes.GetSceneByBuildIndex(prevScene)) co_await scenes.UnloadSceneAsync(previous);
  }
  engine::Scene* scene = co_await scenes.LoadSceneAsync(newScene, engine::LoadSceneMode::Additive);
  if (scene) scenes.SetActiveScene(scene);
  // A failed load gives a null scene and so an empty list.
  finished(FindNetworkObjects(scene));
}

}  // namespace net
