#pragma once
// The networked player: identity in the session, play state, collected ingots, and the wiring of a
// spawned player into the match (HUD, local player, registry).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "net/net_object.h"
#include "net/replicated.h"
#include "net/rpc.h"

namespace Sources {

class Ingot;
class Health;
class HudController;
class CameraShake;
class DamageEffectController;
class MovementController;

class IInventory {
 public:
  virtual ~IInventory() = default;
  // Where delivered ingots fly to.
  virtual engine::Transform& CollectPoint() = 0;
  virtual void AddIngot(Ingot* ingot) = 0;
};

class Player : public net::NetComponent, public IInventory {
 public:
  enum class State : int32_t { New = 0, Despawned = 1, Spawning = 2, Active = 3, Dead = 4 };

  bool isLocalPlayer = false;
  engine::Ref<engine::SceneObject> body;
  net::Replicated<State> CurrentState{this};
  std::optional<std::string> UserID, UserName;
  engine::Ref<MovementController> movementController;
  engine::Ref<engine::SceneObject> ingotCollectPoint;
  std::vector<engine::Ref<Ingot>> ingots;
  engine::Ref<Health> health;

  // The player this peer controls; null before its spawn and after the registry is reset.
  static Player* local();
  static void SetLocal(Player* p);

  // The input authority's player id; -1 for a player without one (bots).
  int PlayerID() const { return _playerID; }
  bool IsOwner() const;
  // Carries a bot controller: true only on the host, which adds it before the spawn.
  bool IsBot() const;
  bool Alive() const;
  HudController* GetHud() const;
  CameraShake* GetCameraShake() const;
  const engine::Vector3& SpawnPosition() const { return _spawnPosition; }

  // The match started: the controlling peer of a human sends its user name.
  void StartSession();
  // Back to the spawn position.
  void Reborn();
  // Nothing to do: players stay until the runner shuts down.
  void Despawn();
  // The HUD's ingot count.
  void UpdateUI();

  engine::Transform& CollectPoint() override;
  void AddIngot(Ingot* ingot) override;

  net::Rpc<Player, std::string> RPC_SendUserID{this, &Player::OnSendUserID, "RPC_SendUserID",
                                               net::RpcSources::InputAuthority, net::RpcTargets::All};
  net::Rpc<Player, std::string> RPC_SendUserName{this, &Player::OnSendUserName, "RPC_SendUserName",
                                                 net::RpcSources::InputAuthority, net::RpcTargets::All};

  void OnSpawn() override;
  void OnRender() override;
  void OnDestroyed() override;

 private:
  void OnSendUserID(std::string id);
  void OnSendUserName(std::string name);
  void OnReceiveDamage();
  // Creates the HUD once the level's settings can be read.
  void EnsureHud(bool late);

  int _playerID = -1;
  engine::Vector3 _spawnPosition{0.0f};
  engine::Ref<HudController> _hud;
  bool _hudPending = false;
  engine::Ref<DamageEffectController> _damageEffectController;
  engine::Ref<CameraShake> _cameraShake;
};

}  // namespace Sources
