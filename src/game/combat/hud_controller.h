#pragma once
// The per-player world-space HUD: name, ingot count and health bar.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace Sources {

class Player;
class HealthBar;

class HudController : public engine::Component {
 public:
  engine::Ref<engine::Text> nameText;      // editor
  engine::Ref<engine::Text> gemCountText;  // editor
  engine::Ref<engine::Text> infoText;      // editor; nothing writes it
  engine::Ref<HealthBar> healthBar;        // editor

  // Binds the HUD (and its health bar) to `player` and shows its name.
  void Init(Player* player);
  void UpdateOreCount(int count);
  Player* BoundPlayer() const;

  // Follows the bound player's body, 2.8 units above it.
  void OnLateUpdate() override;

 private:
  engine::Ref<engine::Canvas> _canvas;
  engine::Ref<Player> _player;
};

}  // namespace Sources
