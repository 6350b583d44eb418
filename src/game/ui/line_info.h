#pragma once
// Line-info messages: short texts that pop up above the older ones, stay for a given time and fade.

#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace Sources::Utility::LineInfo {

inline constexpr const char* kLineInfoMessageTemplate = "UI/LineInfoMessage";

class LineInfoManager : public engine::Component {
 public:
  // New messages become its children.
  engine::Ref<engine::SceneObject> spawnPosition;

  static LineInfoManager* Instance();
  // A copy of "UI/LineInfoMessage" under the manager's spawn position, opened with the message.
  static void Show(const std::string& message, float lifeTime);
  void OnCreate() override;
};

class LineInfoMessage : public engine::Component {
 public:
  engine::Ref<engine::Text> messageText;

  // Sets the text, fades in (0.15 s) and shrinks from 3x (0.2 s, back-in), moves above its siblings
  // and closes after `lifeTime` seconds.
  void Open(const std::string& message, float lifeTime);
  // Fades out over 0.5 s, then destroys the message.
  void Close();
};

}  // namespace Sources::Utility::LineInfo
