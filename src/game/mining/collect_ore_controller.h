#pragma once
// Added to a vein when its miner is planted: once a second it hands all the vein's waiting ingots to
// the first living player within range.

#include <functional>
#include <vector>

#include "engine/component.h"
#include "engine/object.h"
#include "game/utility/timers.h"

namespace Sources {

class Ingot;
class Player;

class CollectOreController : public engine::Component {
 public:
  bool selfDestroyWhenTransfer = false;  // editor

  // `ingots` is the vein's own list: it must outlive this component.
  void Init(std::vector<engine::Ref<Ingot>>* ingots, float range, std::function<void()> onTransfer);
  void TransferOre(Player* targetPlayer);

  float Range() const { return _range; }

  void OnUpdate() override;

 private:
  Repeater _tickRepeater;
  float _range = 0.0f;
  std::vector<engine::Ref<Ingot>>* _ingots = nullptr;
  std::function<void()> _onTransfer;
};

}  // namespace Sources
