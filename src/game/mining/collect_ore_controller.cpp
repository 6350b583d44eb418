#include "game/mining/collect_ore_controller.h"

#include "game/mining/ingot.h"
#include "game/session/player.h"

namespace Sources {

void CollectOreController::Init(std::vector<engine::Ref<Ingot>>* ingots, float range,
                                std::function<void()> onTransfer) {
  _ingots = ingots;
  _range = range;
  _onTransfer = std::move(onTransfer);
}

void CollectOreController::TransferOre(Player*) {}
void CollectOreController::OnUpdate() {}

}  // namespace Sources
