/*
 * Runs a bot's decisions: while play is on, each update passes control to a state machine whose
 * states hold a reference to this controller. Directions come back through SetMoveDirection, which
 * sends them to the on-screen joystick or to the MovementController, depending on the drive. The
 * drive also decides which player is steered, so DriveLocalPlayer has to be called before OnStart.
 */
#include "game/bot/bot_controller.h"

#include "engine/joystick.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/bot/state_machine.h"
#include "game/bot/states/collect_free_ingot.h"
#include "game/bot/states/follow_player.h"
#include "game/bot/states/go_to_create_miner.h"
#include "game/bot/states/patrol_roaming.h"
#include "game/bot/states/run_away_from_monster.h"
#include "game/bot/states/select_skill.h"
#include "game/bot/states/stay_in_position.h"
#include "game/combat/movement_controller.h"
#include "game/mining/ore_vein.h"
#include "game/session/game_manager.h"
#include "game/session/player.h"
#include "game/session/session_manager.h"

namespace Bot {

namespace SB = Sources::Bot;
namespace SS = Sources::Bot::States;

// Constructor and destructor are defined here because the header only forward-declares
// StateMachine, and unique_ptr needs the complete type to delete it.
BotController::BotController() = default;
BotController::~BotController() = default;

void BotController::DriveLocalPlayer(Sources::Player& target, uint64_t seed) {
  _drive = Drive::Joystick;
  player = &target;
  movementController = target.Get<Sources::MovementController>();
  _random.Seed(seed);
  // Keeps OnStart from replacing the given seed with one drawn from the world, which would stop a
  // seeded run from repeating.
  _seeded = true;
}

void BotController::SetMoveDirection(const engine::Vector3& direction) {
  // Stored before either output is tried, so MoveDirection reports what was asked for even when
  // there is no joystick or no authority to write.
  _direction = direction;
  if (_drive == Drive::Joystick) {
    Sources::GameManager* game = Sources::GameManager::Instance();
    if (engine::OnScreenJoystick* stick = game ? game->floatingJoystick.Get() : nullptr)
      stick->SetDirection({direction.x, direction.z});
    return;
  }
  if (movementController && movementController->HasStateAuthority()) movementController->MovementDirection = direction;
}

Sources::OreVein* BotController::FindVein(const std::function<bool(const Sources::OreVein&)>& wanted) const {
  const Sources::GameManager* game = Sources::GameManager::Instance();
  // An empty list has to leave here, since the walk below takes remainders by its size.
  if (!game || game->Mines().empty()) return nullptr;
  const auto& veins = game->Mines();
  size_t first = 0;
  // With id 5 and 3 veins the walk starts at 5 % 3 = 2 and tries 2, 0, 1. The test for a positive
  // id keeps a negative one from turning into a huge size_t.
  if (_drive == Drive::Joystick && player && player->PlayerID() > 0)
    first = static_cast<size_t>(player->PlayerID()) % veins.size();
  for (size_t i = 0; i < veins.size(); ++i)
    if (Sources::OreVein* vein = veins[(first + i) % veins.size()].Get(); vein && wanted(*vein)) return vein;
  return nullptr;
}

engine::Vector3 BotController::Position() const {
  return player ? player->GetTransform().Position() : engine::Vector3{0.0f};
}

void BotController::OnStart() {
  if (_drive == Drive::Movement) {
    player = Get<Sources::Player>();
    movementController = Get<Sources::MovementController>();
  }
  if (!_seeded) {
    _random.Seed(GetWorld().Random().Next());
    _seeded = true;
  }
  // Built after the seeding above, because the machine is given this random source.
  stateMachine = std::make_unique<SB::StateMachine>(_random);
  stateMachine->AddState(std::make_unique<SS::RunAwayFromMonster>(*this));
  stateMachine->AddState(std::make_unique<SS::GoToCreateMiner>(*this));
  stateMachine->AddState(std::make_unique<SS::StayInPosition>(*this));
  stateMachine->AddState(std::make_unique<SS::SelectSkill>(*this));
  stateMachine->AddState(std::make_unique<SS::CollectFreeIngot>(*this));
  stateMachine->AddState(std::make_unique<SS::PatrolRoaming>(*this));
  stateMachine->AddState(std::make_unique<SS::FollowPlayer>(*this));
  stateMachine->Start();
  // A brain that starts when play is already on is not treated as seeing play begin, so OnUpdate
  // does not force a pass for it.
  _wasPlaying = Playing();
}

bool BotController::Playing() const {
  namespace SN = Sources::Network;
  if (SN::SessionManager::State() != SN::PlayState::INGAME) return false;
  // The autopilot also stops once the match is over; a bot's brain is not asked to.
  if (_drive == Drive::Joystick) {
    Sources::GameManager* game = Sources::GameManager::Instance();
    return game && !game->MatchEndedOnce() && player;
  }
  return true;
}

void BotController::OnUpdate() {
  if (!stateMachine) return;
  const bool playing = Playing();
  // A brain made before play passes first when play starts, not some time after its spawn: how
  // long the set-up took after it (backend answers) does not shift what it does in the match.
  if (playing && !_wasPlaying) stateMachine->PassNow();
  _wasPlaying = playing;
  // Outside play the stick is zeroed only while the stored direction is non-zero. That call stores
  // zero too, so later frames leave the stick alone.
  if (playing) {
    stateMachine->Update();
  } else if (_drive == Drive::Joystick && _direction != engine::Vector3{0.0f}) {
    // The local player stands still outside play, as one whose thumb left the stick.
    SetMoveDirection(engine::Vector3{0.0f});
  }
}

}  // namespace Bot
