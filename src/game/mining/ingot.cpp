#include "game/mining/ingot.h"

#include "engine/physics/rigidbody.h"
#include "engine/random.h"
#include "engine/world.h"
#include "game/mining/ore_vein.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/player_manager.h"

namespace Sources {

Player* Ingot::Target() const { return _target.Get(); }

void Ingot::MoveTo(Player* target) {
  if (!target || !HasStateAuthority()) return;
  OwnerId = target->PlayerID();
}

void Ingot::OnSpawn() {
  rb = Get<engine::Rigidbody>();
  if (HasStateAuthority()) {
    SpawnPosition = GetTransform().Position();
  } else if (OwnerId.Get() == kNoOwner) {
    NoteAtVein();
  }
  // A spawn position equal to the default changes nothing, so its hook would never throw.
  if (SpawnPosition.Get() == engine::Vector3(0.0f)) OnSetSpawnPosition();
}

// A client keeps no waiting list: the vein whose spawn point threw this ingot counts it instead.
void Ingot::NoteAtVein() {
  const GameManager* game = GameManager::Instance();
  if (!game) return;
  for (const engine::Ref<OreVein>& vein : game->Mines())
    if (vein && vein->spawnPoint &&
        glm::distance(vein->spawnPoint->transform.Position(), SpawnPosition.Get()) < kSpawnPointMatch) {
      vein->NoteThrownIngot(*this);
      return;
    }
}

void Ingot::OnSetSpawnPosition() {
  // An ingot that is already on its way (a client that learns both at once) keeps flying.
  if (moving || _delivered) return;
  Owner().transform.SetPosition(SpawnPosition.Get());
  Throw();
}

void Ingot::Throw() {
  if (visual) visual->SetActive(true);
  if (rb) {
    rb->SetKinematic(false);
    // Each peer throws its own copy: where it comes to rest is local.
    engine::Random& random = GetWorld().Random();
    const float rx = random.Range(-1.0f, 1.0f);
    const float rz = random.Range(-1.0f, 1.0f);
    rb->AddForce({rx * flySpeed, flySpeed, rz * flySpeed});
  }
  moving = false;
  CallLater(&Ingot::StopRolling, 2.0f);
}

void Ingot::StopRolling() {
  CancelCallLater(&Ingot::StopRolling);
  if (rb) rb->SetKinematic(true);
}

void Ingot::OnOwnerChanged() {
  if (OwnerId.Get() != kNoOwner) ShowJump();
}

void Ingot::ShowJump() {
  if (_delivered) return;
  _target = PlayerManager::GetPlayerFromID(OwnerId.Get());
  Owner().SetActive(true);
  moving = true;
  StopRolling();
  _movementPassTime = 0.0f;
}

void Ingot::OnUpdate() {
  if (!moving) return;
  // The player may not have reached this peer yet: wait for it.
  if (!_target) _target = PlayerManager::GetPlayerFromID(OwnerId.Get());
  Player* target = _target.Get();
  if (!target) return;
  const float t = _movementPassTime;
  const engine::Vector3 c = target->CollectPoint().Position();
  const engine::Vector3 p = GetTransform().Position();
  const float v = movementCurve.Evaluate(t);
  const float h = movementCurveXZ.Evaluate(t);
  Owner().transform.SetPosition({p.x + (c.x - p.x) * h * t, p.y + (c.y - p.y) * v * t, p.z + (c.z - p.z) * h * t});
  _movementPassTime += 2.0f * GetWorld().Time().DeltaTime();
  if (_movementPassTime < 1.0f) return;
  moving = false;
  _delivered = true;
  target->AddIngot(this);
  if (visual) visual->SetActive(false);
}

}  // namespace Sources
