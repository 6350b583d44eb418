#include "game/mining/collect_ore_controller.h"

#include <array>

#include "engine/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_scene.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/mining/ingot.h"
#include "game/session/player.h"

namespace Sources {

namespace {
// Enough for every player and bot of a match standing at one vein.
constexpr size_t kMaxFound = 16;
}  // namespace

void CollectOreController::Init(std::vector<engine::Ref<Ingot>>* ingots, float range,
                                std::function<void()> onTransfer) {
  _ingots = ingots;
  _range = range;
  _onTransfer = std::move(onTransfer);
  _tickRepeater = Repeater{};
}

void CollectOreController::TransferOre(Player* targetPlayer) {
  if (!targetPlayer) return;
  if (_ingots) {
    for (const engine::Ref<Ingot>& ingot : *_ingots)
      if (ingot) ingot->MoveTo(targetPlayer);
    _ingots->clear();
  }
  if (_onTransfer) _onTransfer();
  if (selfDestroyWhenTransfer) GetWorld().Destroy(&Owner());
}

void CollectOreController::OnUpdate() {
  if (!_tickRepeater.Set(1.0f)) return;
  // Players' colliders are in the world's default physics scene on every peer; the runner has no other.
  std::array<engine::Collider*, kMaxFound> found{};
  const int count = GetWorld().Physics().OverlapSphere(GetTransform().Position(), _range, found,
                                                       engine::MaskOf(engine::layers::Player));
  // The nearest player takes it: the order the query finds them in follows the broadphase's
  // history, not the match.
  Player* nearest = nullptr;
  float nearestDistance = 0.0f;
  for (int i = 0; i < count; ++i) {
    const engine::Collider* collider = found[i];
    if (!collider || !collider->Owner().CompareTag("Player")) continue;
    Player* player = collider->Owner().GetInParent<Player>();
    if (!player || !player->Alive()) continue;
    const float d = glm::distance(player->GetTransform().Position(), GetTransform().Position());
    if (!nearest || d < nearestDistance || (d == nearestDistance && player->PlayerID() < nearest->PlayerID())) {
      nearest = player;
      nearestDistance = d;
    }
  }
  if (nearest) TransferOre(nearest);
}

}  // namespace Sources
