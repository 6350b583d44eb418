#pragma once
// The account strip: the signed-in player's name and gem balance, read once on start.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace Sources {

class StatusBar : public engine::Component {
 public:
  engine::Ref<engine::Text> gemAmountText;  // editor
  engine::Ref<engine::Text> userNameText;   // editor

  // Texts the account does not have (no one signed in, no wallet) keep what the template shows.
  void OnStart() override;
};

}  // namespace Sources
