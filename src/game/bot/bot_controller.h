#pragma once
// A bot's brain, added by the host before the spawn (its presence so far: it makes Player::IsBot true).

#include "engine/component.h"

namespace Bot {

class BotController : public engine::Component {};

}  // namespace Bot
