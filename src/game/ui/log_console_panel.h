#pragma once
// The on-screen log console's panel: hidden until revealed (the lobby's settings button does it).

#include <memory>

#include "engine/component.h"
#include "engine/platform.h"

namespace Game::UI {

class LogConsolePanel : public engine::Component {
 public:
  // The console mirroring this world's log; null before OnCreate.
  engine::LogConsole* Console() const { return _console.get(); }
  bool IsRevealed() const;
  // Panel group alpha 1, blocks input, console visible.
  void Reveal();
  // Back to hidden: alpha 0, input passes, console hidden.
  void Conceal();
  void OnCreate() override;

 private:
  std::unique_ptr<engine::LogConsole> _console;
};

}  // namespace Game::UI
