/*
 * Runs the start-up from the device's account check to the active lobby scene. The stage field
 * drives it: Checking leads to the lobby for a known account, or through Privacy, Naming and
 * Registering for a new one, and ends in Done or Failed. Backend and scene callbacks hold a Ref to
 * the page and test it before use, because the page may be gone when the answer comes. An
 * autopilot, when set, presses the same buttons a player would. Every outcome is reported through
 * Finish.
 */
#include "game/ui/account_page.h"

#include "engine/platform.h"
#include "engine/random.h"
#include "engine/scene.h"
#include "engine/tweens.h"
#include "engine/world.h"
#include "game/backend/account_manager.h"
#include "game/backend/league_manager.h"
#include "game/ui/loading_canvas.h"

namespace Game::UI {
namespace {

// Kept with the world and not with the page, so the autopilot can be set and the event listened to
// before an account page exists.
struct AccountStatics {
  std::optional<AccountAutopilot> autopilot;
  engine::Event<bool, const std::string&> finished;
};

}  // namespace

void SetAccountAutopilot(engine::World& world, std::optional<AccountAutopilot> autopilot) {
  world.Statics<AccountStatics>().autopilot = std::move(autopilot);
}

const std::optional<AccountAutopilot>& GetAccountAutopilot(engine::World& world) {
  return world.Statics<AccountStatics>().autopilot;
}

}  // namespace Game::UI

namespace Sources::Account {
namespace {

// Gives for example "no detail (500)" when the backend sent no text.
std::string Describe(const APIError& error) {
  return error.Detail.value_or("no detail") + " (" + std::to_string(error.Code) + ")";
}

}  // namespace

// --- PrivacyPanel

void PrivacyPanel::OnCreate() { Reset(); }

void PrivacyPanel::OnStart() { _canvasGroup = Get<engine::CanvasGroup>(); }

// Never null: the cached group is used first, then one found on the object, then a newly added
// one. Open therefore does not depend on OnStart having run.
engine::CanvasGroup* PrivacyPanel::Group() {
  if (!_canvasGroup) _canvasGroup = Get<engine::CanvasGroup>();
  if (!_canvasGroup) _canvasGroup = &Owner().AddComponent<engine::CanvasGroup>();
  return _canvasGroup.Get();
}

void PrivacyPanel::Reset() { GetTransform().SetLocalScale(engine::Vector3(0.0f)); }

void PrivacyPanel::Open() {
  // Alpha is raised before the tween so the scaling can be seen, while the input flags wait for
  // its end; the accept button cannot be meant to work on a half-grown panel.
  Group()->alpha = 1.0f;
  engine::Ref<PrivacyPanel> self(this);
  GetWorld().Tweens().Scale(GetTransform(), 1.0f, kTweenSeconds).SetEase(engine::Ease::InOutBack).OnComplete([self] {
    if (!self) return;
    engine::CanvasGroup* group = self->Group();
    group->blocksRaycasts = true;
    group->interactable = true;
  });
}

void PrivacyPanel::Close() {
  engine::Ref<PrivacyPanel> self(this);
  GetWorld().Tweens().Scale(GetTransform(), 0.0f, kTweenSeconds).SetEase(engine::Ease::InOutBack).OnComplete([self] {
    if (!self) return;
    engine::CanvasGroup* group = self->Group();
    group->alpha = 0.0f;
    group->blocksRaycasts = false;
    group->interactable = false;
    if (self->namePanel) self->namePanel->SetActive(true);
    // Raised last, so listeners find the name panel already showing and the group closed to input.
    self->onClosed.Raise();
  });
}

void PrivacyPanel::ButtonShowTerms() {
  engine::Platform& platform = GetWorld().Platform();
  // Each address is handled on its own: an empty one is logged and skipped, and the other still
  // opens.
  for (const std::string* url : {&termsOfServiceUrl, &privacyPolicyUrl}) {
    if (url->empty()) {
      GetWorld().Log().Warning("No terms URL configured");
      continue;
    }
    platform.OpenURL(*url);
  }
}

bool PrivacyPanel::IsOpen() const {
  // While the panel scales out, its alpha and flags still have their open values until the tween
  // completes; only the tween check tells a closing panel from an open one.
  return _canvasGroup && _canvasGroup->alpha > 0.0f && _canvasGroup->interactable && _canvasGroup->blocksRaycasts &&
         !GetWorld().Tweens().IsTweening(&Owner());
}

// --- AccountPage

engine::Event<bool, const std::string&>& AccountPage::StartUpFinished(engine::World& world) {
  return world.Statics<Game::UI::AccountStatics>().finished;
}

// Always ten characters, "Player1000" to "Player9998", so the suggestion passes the length check
// in Register unedited.
std::string AccountPage::CreatePlayerName() { return "Player" + std::to_string(GetWorld().Random().Range(1000, 9999)); }

void AccountPage::OnCreate() {
  if (privacyPanel) {
    engine::Ref<AccountPage> self(this);
    privacyPanel->onClosed.AddOwned(this, [self] {
      // The page moves on to the name entry only from Privacy, so a close at any other stage
      // changes nothing.
      if (self && self->_stage == Stage::Privacy) self->_stage = Stage::Naming;
    });
    privacyPanel->Reset();
    // Looked up directly and not through Group(), so a panel without a canvas group does not get
    // one here.
    if (auto* group = privacyPanel->Get<engine::CanvasGroup>()) {
      group->alpha = 0.0f;
      group->blocksRaycasts = false;
      group->interactable = false;
    }
  }
  if (namePanel) namePanel->SetActive(false);
  if (nameInputField) nameInputField->SetText(CreatePlayerName());
}

void AccountPage::OnStart() {
  engine::World& world = GetWorld();
  // A copy: setting another autopilot on the world later does not affect a page that has started.
  _autopilot = Game::UI::GetAccountAutopilot(world);
  if (auto* loading = Game::UI::LoadingCanvas::Instance()) loading->Show();
  userID = world.Platform().DeviceUniqueIdentifier();
  // Adds a number from 0 to 9999 to the device's identifier, so "abc" with a draw of 42 becomes
  // "abc42". It must happen before the check, since the check and the registration have to use the
  // same identifier.
  if (createNew) userID += std::to_string(world.Random().Range(0, 10000));
  _accountManager = world.FindFirst<AccountManager>();
  _leagueManager = world.FindFirst<LeagueManager>();
  if (!_accountManager || !_leagueManager) {
    Finish(false, "the start scene has no account or league manager");
    return;
  }
  _stage = Stage::Checking;
  engine::Ref<AccountPage> self(this);
  _accountManager->Check(
      userID,
      [self](const UserData& data) {
        if (self) self->OnKnownAccount(data);
      },
      [self](const APIError& error) {
        if (self) self->OnCheckError(error);
      });
}

void AccountPage::OnCheckError(const APIError& error) {
  if (_stage != Stage::Checking) return;
  // Only 404 means that the account does not exist yet and the player may create one.
  if (error.Code != 404) {
    // Nothing on this page can get past a check that fails for another reason.
    Finish(false, "the account check failed: " + Describe(error));
    return;
  }
  _stage = Stage::Privacy;
  if (privacyPanel) privacyPanel->Open();
  // From here the player has to act, so the loading screen must not cover the panel.
  if (auto* loading = Game::UI::LoadingCanvas::Instance()) loading->Hide();
}

// A known account this device holds no secret for (made before accounts had secrets, or the
// preferences were lost): registering it again claims it when the backend has no secret for it
// either. Either way the lobby follows; without a secret the match results cannot be posted.
void AccountPage::OnKnownAccount(const UserData& data) {
  if (_stage != Stage::Checking) return;
  engine::World& world = GetWorld();
  if (!_accountManager || !AccountManager::Secret(world, userID).empty()) {
    LoadLobby(data);
    return;
  }
  world.Log().Info("This device holds no secret for its account; claiming it");
  _stage = Stage::Registering;
  engine::Ref<AccountPage> self(this);
  // The account keeps its recorded name, or gets a generated one if it has none. The argument of
  // value_or is evaluated either way, so this path always takes one number from the world's random
  // source.
  _accountManager->Register(
      userID, data.Name.value_or(CreatePlayerName()),
      [self](const UserData& claimed) {
        if (self) self->LoadLobby(claimed);
      },
      [self, data](const APIError& error) {
        if (!self) return;
        self->GetWorld().Log().Warning("The account could not be claimed ({}): match results will not be saved",
                                       error.Code);
        // Carries on with the record the check returned, as the failed claim brought no newer one.
        self->LoadLobby(data);
      });
}

void AccountPage::Register(engine::InputField& nameText) {
  // Also swallows a second press of the confirm button: the first one has already moved the stage
  // to Registering.
  if (_stage != Stage::Naming) return;
  // "Jo" is refused and "Joe" goes through. The stage stays at Naming after a refusal, so the
  // player can correct the name and confirm again.
  if (nameText.CharacterCount() <= 2) {
    if (info) {
      info->text = kNameRuleMessage;
      info->color = engine::Color::Red();
    }
    return;
  }
  if (!_accountManager) return;
  _stage = Stage::Registering;
  engine::Ref<AccountPage> self(this);
  const std::string id = userID;
  _accountManager->Register(
      id, nameText.Text(),
      [self, id](const UserData& data) {
        if (!self) return;
        self->LoadLobby(data);
        // A failure there does not stop the lobby.
        if (self->_leagueManager) self->_leagueManager->Register(id);
      },
      [self](const APIError& error) {
        if (!self || self->_stage != Stage::Registering) return;
        // The player may confirm again; a run without one cannot.
        self->_stage = Stage::Naming;
        // Answer names the player just once, so an unattended run would otherwise wait at Naming
        // for good.
        if (self->_autopilot) self->Finish(false, "the account could not be registered: " + Describe(error));
      });
}

void AccountPage::LoadLobby(const UserData& data) {
  engine::World& world = GetWorld();
  _stage = Stage::LoadingLobby;
  if (auto* loading = Game::UI::LoadingCanvas::Instance()) loading->Show();
  // Stored before the scene load starts, so code in the lobby can read the current account as soon
  // as it runs.
  if (_accountManager) _accountManager->model.data = data;
  if (accountCamera) world.Destroy(accountCamera.Get());
  engine::Ref<AccountPage> self(this);
  world.Scenes().LoadSceneAsync("Lobby", engine::LoadSceneMode::Additive).OnCompleted([self](engine::Scene* lobby) {
    if (!self) return;
    if (!lobby) {
      self->Finish(false, "the lobby scene could not be loaded");
      return;
    }
    // The load is additive and the account scene stays loaded, so its visible parts are switched
    // off by hand.
    self->Owner().SetActive(false);
    if (self->namePanel) self->namePanel->SetActive(false);
    if (self->background) self->background->SetActive(false);
    self->GetWorld().Scenes().SetActiveScene(lobby);
    // Comes after the scene switch because listeners are promised that the lobby is active when
    // they hear true.
    self->Finish(true, "");
  });
}

void AccountPage::Finish(bool ok, const std::string& message) {
  // The first outcome stands: once the page is Done or Failed, later calls neither change the
  // stage nor raise the event again. The stage is set before the event, so listeners already read
  // the final value.
  if (_stage == Stage::Done || _stage == Stage::Failed) return;
  _stage = ok ? Stage::Done : Stage::Failed;
  StartUpFinished(GetWorld()).Raise(ok, message);
}

void AccountPage::OnUpdate() {
  if (_autopilot) Answer();
}

// What a player at the screen would do, one step a frame.
void AccountPage::Answer() {
  // IsOpen is false during both tweens, so Close waits for the panel to finish opening and is not
  // repeated on the frames in which it closes.
  if (_stage == Stage::Privacy && _autopilot->acceptPrivacy && privacyPanel && privacyPanel->IsOpen()) {
    privacyPanel->Close();
    return;
  }
  if (_stage != Stage::Naming || _autopilotNamed || !nameInputField) return;
  // Set before anything can fail, so the name is tried only once however many frames the page
  // stays at Naming.
  _autopilotNamed = true;
  if (_autopilot->name) {
    // The field keeps only what its rules allow; a name it would change is refused, not altered.
    if (nameInputField->Filter(*_autopilot->name) != *_autopilot->name) {
      Finish(false, std::string("the name \"") + *_autopilot->name + "\" is refused: " + kNameRuleMessage);
      return;
    }
    nameInputField->SetText(*_autopilot->name);
  }
  Register(*nameInputField);
  // Register leaves Naming as soon as it sends a request, and a request that fails at once ends in
  // Failed under the autopilot. Still being at Naming therefore means nothing was sent.
  if (_stage == Stage::Naming)
    Finish(false, std::string("the name \"") + nameInputField->Text() + "\" is refused: " + kNameRuleMessage);
}

}  // namespace Sources::Account
