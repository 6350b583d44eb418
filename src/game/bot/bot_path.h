#pragma once
// The walk along a navigation path that the bot states share: a path query from the bot to a
// destination, then one step per machine pass toward the next corner.

#include "engine/component.h"
#include "engine/math.h"
#include "engine/navigation/navigation.h"

namespace Bot {
class BotController;
}

namespace Sources::Bot {

class BotPath {
 public:
  enum class Step {
    NoCorners,  // the query failed or was never made: nothing was set
    UsedUp,     // every corner reached: the state's own end-of-path rule applies
    Walked,     // the direction points at the current corner
  };

  // A new path from the bot to `destination` over all areas, corner index 1. A failed query
  // leaves no corners.
  void Create(::Bot::BotController& bot, const engine::Vector3& destination);
  // A new path between two given points (the escape, which snaps both ends first).
  void Create(::Bot::BotController& bot, const engine::Vector3& from, const engine::Vector3& destination);
  void Clear();
  // A path to `target`'s position; none (no corners) without a target.
  void CreateTo(::Bot::BotController& bot, const engine::Component* target);

  // Points the bot at the current corner (horizontal offset, normalised) and moves to the next
  // corner once this one is less than 0.5 units away.
  Step Advance(::Bot::BotController& bot);

  const engine::NavPath& Path() const { return path; }
  int CornerCount() const { return static_cast<int>(path.corners.size()); }
  int CornerIndex() const { return cornerIndex; }
  void SetCornerIndex(int index) { cornerIndex = index; }

 private:
  engine::NavPath path;
  int cornerIndex = 1;
};

}  // namespace Sources::Bot
