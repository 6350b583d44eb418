#pragma once
// A host bot for the bot state tests: spawned on the core test world, its brain started once and
// then stopped unless asked for, so that only the states a test builds by hand steer it.

#include <gtest/gtest.h>

#include "../core/core_test_support.h"
#include "game/bot/bot_controller.h"
#include "game/bot/state_machine.h"
#include "game/session/player.h"

namespace bot_testing {

inline void SpawnBot(core_testing::CoreWorld& w, engine::Vector3 at, bool ownMachine, Sources::Player*& bot,
                     ::Bot::BotController*& brain) {
  bot = w.Spawn(net::PlayerSlot::None(), at, true);
  w.Step();
  brain = bot->Get<::Bot::BotController>();
  ASSERT_NE(brain, nullptr);
  ASSERT_NE(brain->stateMachine, nullptr);
  if (!ownMachine) brain->stateMachine->Stop();
}

}  // namespace bot_testing
