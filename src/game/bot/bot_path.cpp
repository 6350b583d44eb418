/*
 * Walks a bot along a navigation path: a Create call queries the corners once, then each Advance
 * steers toward the current one.
 */
#include "game/bot/bot_path.h"

#include "engine/world.h"
#include "game/bot/bot_controller.h"

namespace Sources::Bot {

namespace {
constexpr float kCornerReached = 0.5f;
}

void BotPath::Create(::Bot::BotController& bot, const engine::Vector3& destination) {
  Create(bot, bot.Position(), destination);
}

void BotPath::Create(::Bot::BotController& bot, const engine::Vector3& from, const engine::Vector3& destination) {
  path.Clear();
  // Drops whatever a failed query left behind, so Advance answers NoCorners.
  if (!bot.GetWorld().Navigation().CalculatePath(from, destination, path)) path.Clear();
  cornerIndex = 1;
}

void BotPath::CreateTo(::Bot::BotController& bot, const engine::Component* target) {
  if (target)
    Create(bot, target->GetTransform().Position());
  else
    Clear();
}

void BotPath::Clear() {
  path.Clear();
  cornerIndex = 1;
}

BotPath::Step BotPath::Advance(::Bot::BotController& bot) {
  if (path.corners.empty()) return Step::NoCorners;
  // The index starts at 1, so a path with a single corner is used up at once.
  if (cornerIndex >= CornerCount()) return Step::UsedUp;
  const engine::Vector3 corner = path.corners[static_cast<size_t>(cornerIndex)];
  const engine::Vector3 at = bot.Position();
  const engine::Vector3 offset{corner.x - at.x, 0.0f, corner.z - at.z};
  const float length = glm::length(offset);
  // Standing exactly on the corner would divide by zero and give NaN.
  bot.SetMoveDirection(length > 0.0f ? offset / length : engine::Vector3{0.0f});
  // The new corner takes effect at the next Advance; this step still heads for the old one.
  if (length < kCornerReached) ++cornerIndex;
  return Step::Walked;
}

}  // namespace Sources::Bot
