#pragma once
// The loading screen: visible exactly while the canvas on its object is enabled. A second one
// destroys itself; the first stays in charge.

#include "engine/component.h"

namespace Game::UI {

class LoadingCanvas : public engine::Component {
 public:
  static LoadingCanvas* Instance();
  void Show();
  void Hide();
  bool IsShown() const;
  void OnCreate() override;
};

}  // namespace Game::UI
