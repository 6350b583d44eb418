#include "game/mining/ingot.h"

#include "game/session/player.h"

namespace Sources {

Player* Ingot::Target() const { return _target.Get(); }

void Ingot::MoveTo(Player*) {}
void Ingot::Throw() {}
void Ingot::StopRolling() {}
void Ingot::ShowJump() {}
void Ingot::OnSpawn() {}
void Ingot::OnUpdate() {}
void Ingot::OnSetSpawnPosition() {}
void Ingot::OnOwnerChanged() {}

}  // namespace Sources
