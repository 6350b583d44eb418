#pragma once
// The oxygen countdown: empties over the settings' oxygenTime and ends the match when empty.

#include "engine/component.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace Sources {

class OxygenBarController : public engine::Component {
 public:
  engine::Ref<engine::Image> barImage;  // editor

  float CurrentValue() const { return _currentValue; }

  void OnStart() override;
  void OnUpdate() override;

 private:
  float _currentValue = 0.0f;
};

}  // namespace Sources
