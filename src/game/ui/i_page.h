#pragma once
// A page of the menus: shown and hidden by name through the page manager.

#include <string>

namespace Game::UI {

class IPage {
 public:
  virtual ~IPage() = default;
  // The lookup name, a constant of each page class.
  virtual std::string Name() const = 0;
  virtual bool IsVisible() const = 0;
  // Visible and usable.
  virtual void Show() = 0;
  // Invisible; input passes through.
  virtual void Hide() = 0;
};

}  // namespace Game::UI
