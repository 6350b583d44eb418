#pragma once
// An ore vein of the level (the part the mission needs so far): its ore and its registration.

#include <cstdint>

#include "net/net_object.h"
#include "net/replicated.h"

namespace Sources {

class OreVein : public net::NetComponent {
 public:
  net::Replicated<bool> IsMinerPlanted{this};
  int oreAmount = 0;  // editor

  int CurrentOreAmount() const { return _currentOreAmount; }
  void SetCurrentOreAmount(int amount) { _currentOreAmount = amount; }
  int TotalOreAmount() const { return _totalOreAmount; }

  // Takes its editor values from the level's vein data when none were set.
  void OnCreate() override;
  // Full ore (host) and registration with the match manager (every peer).
  void OnSpawn() override;

 private:
  net::Replicated<int32_t> _currentOreAmount{this};
  int _totalOreAmount = 0;
};

}  // namespace Sources
