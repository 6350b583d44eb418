/*
 * Wires a spawned networked player into the match and keeps its identity, HUD and ingots up to
 * date. OnSpawn branches on input authority: the controlling peer becomes the local player, sends
 * the account id and hooks the damage effects, while the others hide the range indicator. The HUD
 * depends on level settings that may arrive late, so its creation is tried at spawn and again on
 * each render until they can be read. User id and name travel by RPC, and a name arriving before
 * the HUD is kept until the HUD is made. Delivered ingots update the HUD and mission progress and
 * can end the match.
 */
#include "game/session/player.h"

#include <string>

#include "engine/instance_slot.h"
#include "engine/random.h"
#include "engine/view.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/bot/bot_controller.h"
#include "game/combat/camera_shake.h"
#include "game/combat/combat_report.h"
#include "game/combat/damage_effect_controller.h"
#include "game/combat/health.h"
#include "game/combat/hud_controller.h"
#include "game/combat/movement_controller.h"
#include "game/content/looks.h"
#include "game/mining/ingot.h"
#include "game/mining/mining_stats.h"
#include "game/mining/mission_progress.h"
#include "game/session/game_manager.h"
#include "game/session/player_manager.h"
#include "net/movers.h"
#include "net/runner.h"

namespace Sources {

namespace {

// Null when there is no account manager or no loaded data. The pointer refers into the manager's
// model, so use it at once and do not store it.
const UserData* Account() {
  AccountManager* account = AccountManager::Instance();
  return account && account->model.data ? &*account->model.data : nullptr;
}
}  // namespace

Player* Player::local() { return engine::InstanceSlot<Player>::Get(); }

void Player::SetLocal(Player* p) { engine::InstanceSlot<Player>::Set(engine::World::Current(), p); }

bool Player::IsOwner() const { return HasInputAuthority(); }

bool Player::IsBot() const { return Get<::Bot::BotController>() != nullptr; }

// A player without a health component, or one whose OnSpawn has not yet looked it up, counts as
// not alive.
bool Player::Alive() const { return health && health->CurrentHealth.Get() > 0; }

HudController* Player::GetHud() const { return _hud.Get(); }

CameraShake* Player::GetCameraShake() const { return _cameraShake.Get(); }

// Falls back to the player's own transform, so ingots have a target even when no collect point is
// assigned.
engine::Transform& Player::CollectPoint() { return ingotCollectPoint ? ingotCollectPoint->transform : GetTransform(); }

void Player::OnSpawn() {
  engine::World& world = GetWorld();
  net::NetObject* object = GetNetObject();
  const net::PlayerSlot authority = object ? object->InputAuthority() : net::PlayerSlot::None();

  health = Get<Health>();
  // Must be set before EnsureHud, which returns at once otherwise. The false argument leaves out
  // the late refresh, because the rest of this method fills the HUD itself.
  _hudPending = true;
  EnsureHud(false);

  if (HasInputAuthority()) {
    SetLocal(this);
    const UserData* account = Account();
    if (account && account->UserID) {
      world.Log().Error("SendUserID {}", *account->UserID);
      RPC_SendUserID(*account->UserID);
    } else {
      // Without an account there is no id to tell; the match registration waits for one.
      world.Log().Error("SendUserID: no signed-in account");
    }
    // Either lookup may find nothing if the level is still loading; OnReceiveDamage then tries
    // again.
    _damageEffectController = world.FindFirst<DamageEffectController>(true);
    _cameraShake = world.FindFirst<CameraShake>();
    // Added only on the controlling peer, so the screen effects play for the player's own hits and
    // not for those of others.
    if (health) health->onHit.Add(this, &Player::OnReceiveDamage);
  } else {
    if (engine::Transform* range = GetTransform().Find("RangeIndicator")) range->Owner().SetActive(false);
  }

  // Bots are the players nobody controls; every peer sees that in the spawn's input authority.
  if (!authority.IsValid() && body) {
    // Only views with the "Player" look are changed; other meshes on the body keep theirs.
    for (engine::MeshView* view : body->GetAll<engine::MeshView>())
      if (view->look == "Player") ApplyMeshLook(*view, "Bot");
  }

  if (IsBot()) {
    UserID = "BOT";
    // The upper bound is exclusive, so names run from Player1000 to Player9999. Two bots can draw
    // the same number.
    UserName = "Player" + std::to_string(world.Random().Range(1000, 10000));
    if (_hud) _hud->Init(this);
  }

  _playerID = authority.IsValid() ? authority.id : -1;
  net::SessionRunner* runner = Runner();
  isLocalPlayer = runner && authority.IsValid() && runner->LocalPlayer() == authority;
  // Captured once here; Reborn returns to this point, so the object must already be placed when it
  // spawns.
  _spawnPosition = GetTransform().Position();
  UpdateUI();
  CurrentState = State::Active;
  // Comes last because the registry sorts by PlayerID, which has to be set first.
  PlayerManager::AddPlayer(this);
}

void Player::EnsureHud(bool late) {
  if (!_hudPending) return;
  // A client can receive players before its own copy of the level has loaded.
  const GameSettings* settings = GameManager::SettingsOrNull();
  if (!settings) return;
  // Cleared before the creation is attempted, so a missing or wrong template is not tried again on
  // every frame.
  _hudPending = false;
  engine::World& world = GetWorld();
  if (engine::SceneObject* hud = world.CreateFrom(settings->playerSettings.hudPrefab)) {
    _hud = hud->Get<HudController>();
    if (!_hud) world.Log().Error("Player HUD template has no HudController");
  }
  if (!_hud) return;
  // Made after the spawn hook: show what the player already has.
  if (late) {
    // A late HUD missed the updates made at spawn and any name received since, so both are
    // replayed here.
    UpdateUI();
    if (UserName) _hud->Init(this);
  }
}

// Once the HUD attempt has been made, this costs one flag test per frame.
void Player::OnRender() { EnsureHud(true); }

void Player::OnDestroyed() {
  // The HUD is an object of its own, made from a template, so it does not go away with the player
  // by itself.
  if (_hud) GetWorld().Destroy(&_hud->Owner());
  if (!GetWorld().IsShuttingDown()) CombatReport::Left(GetWorld(), *this);
}

void Player::OnSendUserID(std::string id) { UserID = std::move(id); }

void Player::OnSendUserName(std::string name) {
  UserName = std::move(name);
  // Without a HUD the stored name is enough: EnsureHud passes it on when it creates one.
  if (_hud) _hud->Init(this);
}

void Player::OnReceiveDamage() {
  // The level's effects may have arrived after this player did.
  if (!_damageEffectController) _damageEffectController = GetWorld().FindFirst<DamageEffectController>(true);
  if (!_cameraShake) _cameraShake = GetWorld().FindFirst<CameraShake>();
  if (_damageEffectController) _damageEffectController->PlayDamage(2.0f, 0.5f);
  if (_cameraShake) {
    _cameraShake->ShakeCaller(0.04f, 0.1f);
    _cameraShake->ShakeDo(0.04f, 0.1f);
  }
}

void Player::StartSession() {
  GetWorld().Log().Info("StartSession");
  if (!HasInputAuthority() || IsBot()) return;
  const UserData* account = Account();
  if (account && account->Name)
    RPC_SendUserName(*account->Name);
  else
    GetWorld().Log().Error("StartSession: no signed-in account to name the player");
}

void Player::Reborn() {
  // The mover owns the position: a plain transform write would be undone by its next step.
  if (auto* mover = Get<net::CharacterMover>(); mover && GetNetObject() && GetNetObject()->IsValid())
    mover->Teleport(_spawnPosition);
  else
    GetTransform().SetPosition(_spawnPosition);
}

void Player::Despawn() {}

void Player::UpdateUI() {
  if (_hud) _hud->UpdateOreCount(static_cast<int>(ingots.size()));
}

void Player::AddIngot(Ingot* ingot) {
  GameManager* gm = GameManager::Instance();
  // Deliveries after the mission has ended are dropped, which keeps the final count fixed.
  if (!ingot || !gm || gm->MissionEnded()) return;
  // An ingot counts once, however often its flight is reported.
  for (const engine::Ref<Ingot>& held : ingots)
    if (held.Get() == ingot) return;
  ingots.emplace_back(ingot);
  if (auto* stats = Get<MiningStats>()) ++stats->ingotsCollected;
  // The ingot is hidden rather than destroyed: the list holds Refs to it, and its size is the
  // player's score.
  ingot->Owner().SetActive(false);
  UpdateUI();
  if (MissionProgress* progress = MissionProgress::Instance()) progress->UpdateUI();
  // The check at the top returned if the mission was already over, so a true result here means
  // that it ended during this call. It follows the UI updates so that the last ingot is shown
  // first.
  if (gm->MissionEnded()) gm->EndMatch();
}

}  // namespace Sources
