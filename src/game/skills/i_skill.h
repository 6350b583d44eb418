#pragma once
// What every skill component offers: its key (the name of the object it sits on) and its activation.

#include <string>

namespace Sources::Skill {

class ISkill {
 public:
  virtual ~ISkill() = default;
  virtual std::string Key() const = 0;
  virtual void Active() = 0;
};

}  // namespace Sources::Skill
