#pragma once
// The first screen: looks the device's account up; a known device goes straight on to the lobby, a new
// one accepts the privacy terms and then names its player, which registers the account and its league
// entry. Leaving the page loads the lobby scene on top of the account scene.

#include <optional>
#include <string>

#include "engine/camera.h"
#include "engine/component.h"
#include "engine/event.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "game/backend/records.h"

namespace engine {
class World;
}
class AccountManager;
class LeagueManager;

namespace Game::UI {

// Answers the account page for a run without a player at the screen (headless). With it the privacy
// panel is accepted (when acceptPrivacy) and the name entry gets `name`, or the suggested name when
// none is given; a name the page refuses, or a registration the backend refuses, ends the start-up
// with that reason. Without it the page waits for the player.
struct AccountAutopilot {
  std::optional<std::string> name;
  bool acceptPrivacy = true;
};

// Per world; read by the account page when it starts.
void SetAccountAutopilot(engine::World& world, std::optional<AccountAutopilot> autopilot);
const std::optional<AccountAutopilot>& GetAccountAutopilot(engine::World& world);

}  // namespace Game::UI

namespace Sources::Account {

class PrivacyPanel : public engine::Component {
 public:
  // Revealed once the terms are accepted.
  engine::Ref<engine::SceneObject> namePanel;
  // Editor data (content/ui.json); opened by the terms button, in this order.
  std::string termsOfServiceUrl;
  std::string privacyPolicyUrl;
  // Raised once Close has revealed the name panel.
  engine::Event<> onClosed;

  static constexpr float kTweenSeconds = 0.5f;

  void OnCreate() override;
  void OnStart() override;
  // Scale 0 on every axis.
  void Reset();
  // Visible; scales in, then blocks input and becomes interactable.
  void Open();
  // The accept button: scales out, then invisible, input passes, and the name panel shows.
  void Close();
  // Opens the terms of service, then the privacy policy.
  void ButtonShowTerms();

  // Scaled in and usable (the accept button can be pressed).
  bool IsOpen() const;

 private:
  engine::CanvasGroup* Group();

  engine::Ref<engine::CanvasGroup> _canvasGroup;
};

class AccountPage : public engine::Component {
 public:
  enum class Stage { Checking, Privacy, Naming, Registering, LoadingLobby, Done, Failed };

  static constexpr const char* kNameRuleMessage = "Name must be between 3-15 characters!";

  engine::Ref<engine::SceneObject> namePanel;
  engine::Ref<engine::InputField> nameInputField;
  engine::Ref<PrivacyPanel> privacyPanel;
  // The line for the name rule's message.
  engine::Ref<engine::Text> info;
  // Editor setting: every start uses a fresh identifier (a new account).
  bool createNew = false;
  engine::Ref<engine::SceneObject> background;
  // The account scene's camera; removed when the lobby loads.
  engine::Ref<engine::Camera> accountCamera;

  // The account identifier of the check and the registration; built on start.
  std::string userID;

  // Per world: the start-up ended, with the lobby active (true) or with the reason it cannot go on.
  static engine::Event<bool, const std::string&>& StartUpFinished(engine::World& world);

  // "Player" and a number from 1000 to 9998.
  std::string CreatePlayerName();
  // The confirm button: more than 2 characters registers the account, else the rule's message.
  void Register(engine::InputField& nameText);
  // The account becomes the current one and the lobby scene loads on top of this one.
  void LoadLobby(const UserData& data);

  Stage CurrentStage() const { return _stage; }
  // On the privacy panel or the name entry: the next step is the player's.
  bool WaitsForPlayer() const { return _stage == Stage::Privacy || _stage == Stage::Naming; }

  void OnCreate() override;
  void OnStart() override;
  void OnUpdate() override;

 private:
  void OnCheckError(const APIError& error);
  void OnKnownAccount(const UserData& data);
  void Finish(bool ok, const std::string& message);
  void Answer();

  engine::Ref<AccountManager> _accountManager;
  engine::Ref<LeagueManager> _leagueManager;
  Stage _stage = Stage::Checking;
  std::optional<Game::UI::AccountAutopilot> _autopilot;
  bool _autopilotNamed = false;
};

}  // namespace Sources::Account
