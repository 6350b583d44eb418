#include "game/bot/autopilot.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/bot/bot_controller.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"

namespace Bot {

Autopilot::Autopilot(uint64_t seed) : _seeds(seed) {}

Autopilot::~Autopilot() { Release(); }

BotController* Autopilot::Brain() const { return _brain.Get(); }

void Autopilot::Release() {
  if (BotController* brain = _brain.Get()) brain->onSkillChosen.Remove(_listener);
  _brain = nullptr;
  _listener = 0;
}

void Autopilot::Frame(engine::World& world) {
  engine::WorldScope scope(world);
  Sources::Player* me = Sources::Player::local();
  BotController* brain = _brain.Get();
  if (brain && brain->player.Get() != me) {
    // The local player changed or went: that brain has nobody left to drive.
    brain->SetMoveDirection(engine::Vector3{0.0f});
    world.Destroy(&brain->Owner());
    Release();
    brain = nullptr;
  }
  if (brain || !me) return;
  Sources::GameManager* game = Sources::GameManager::Instance();
  if (!game) return;

  const uint64_t seed = _seeds.Next();
  engine::SceneObject& object = world.Construct("Autopilot", &game->Owner(), [&](engine::SceneObject& o) {
    o.AddComponent<BotController>().DriveLocalPlayer(*me, seed);
  });
  // A root of the level scene, so it goes when the level does.
  object.transform.SetParent(nullptr);
  brain = object.Get<BotController>();
  _brain = brain;
  _listener = brain->onSkillChosen.Add([this](const std::string& key) { onSkillChosen(key); });
  ++_brainCount;
}

}  // namespace Bot
