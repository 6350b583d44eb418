// The account page against the real backend: the first start shows the privacy panel and then the
// name entry, the name rule, the registration of the account and its league entry, a known device
// going straight on, and the answers of the autopilot of headless runs.
#include "game/ui/account_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/backend/account_manager.h"
#include "game/flow/flow_game.h"
#include "game/ui/loading_canvas.h"
#include "server/store.h"
#include "start_up_support.h"

namespace {

using Game::UI::AccountAutopilot;
using Sources::Account::AccountPage;
using Sources::Account::PrivacyPanel;
using ui_testing::StartUp;
using Stage = AccountPage::Stage;

constexpr const char* kAccept = "AccountPage/PrivacyPanel/AcceptButton";
constexpr const char* kConfirm = "AccountPage/NamePanel/ConfirmButton";

class AccountPageTest : public ::testing::Test {
 protected:
  std::unique_ptr<StartUp> Run(std::optional<AccountAutopilot> autopilot, const std::string& profile = "device") {
    return std::make_unique<StartUp>(backend.BaseURL(), content.path(), dir.path() / profile, std::move(autopilot),
                                     ++seed);
  }
  // From the start to the name entry, as a player does it.
  static void ToNameEntry(StartUp& run) {
    ASSERT_TRUE(run.StepUntil([&] { return run.Page() && run.Page()->CurrentStage() == Stage::Privacy; }));
    PrivacyPanel* privacy = run.Page()->privacyPanel.Get();
    ASSERT_TRUE(run.StepUntil([&] { return privacy->IsOpen(); }));
    ASSERT_TRUE(run.Press(kAccept));
    ASSERT_TRUE(run.StepUntil([&] { return run.Page()->CurrentStage() == Stage::Naming; }));
  }
  static void Confirm(StartUp& run, const std::string& name) {
    run.Page()->nameInputField->SetText(name);
    ASSERT_TRUE(run.Press(kConfirm));
  }
  std::optional<server::Account> Stored(const std::string& id) { return backend.store().GetAccount(id); }

  flow_testing::InProcessBackend backend;
  flow_testing::ContentCopy content;
  testing_support::TempDir dir{"orebound-account"};
  uint64_t seed = 100;
};

TEST_F(AccountPageTest, AFirstStartShowsThePrivacyPanelThenTheNameEntry) {
  auto run = Run(std::nullopt);
  ASSERT_TRUE(run->StepUntil([&] { return run->Page() && run->Page()->CurrentStage() == Stage::Privacy; }));
  AccountPage* page = run->Page();
  auto* privacy = page->privacyPanel->Get<engine::CanvasGroup>();
  EXPECT_FALSE(run->world->FindFirst<Game::UI::LoadingCanvas>()->IsShown());
  EXPECT_FLOAT_EQ(privacy->alpha, 1.0f);
  EXPECT_FALSE(page->namePanel->ActiveSelf());
  // The accept button works once the panel has scaled in.
  EXPECT_FALSE(run->Press(kAccept));
  ASSERT_TRUE(run->StepUntil([&] { return page->privacyPanel->IsOpen(); }));

  std::vector<std::string> opened;
  run->world->Platform().SetUrlOpener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  EXPECT_TRUE(run->Press("AccountPage/PrivacyPanel/TermsButton"));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://orebound.example.org/terms", "https://orebound.example.org/privacy"}));

  ASSERT_TRUE(run->Press(kAccept));
  ASSERT_TRUE(run->StepUntil([&] { return page->namePanel->ActiveSelf(); }));
  EXPECT_FLOAT_EQ(privacy->alpha, 0.0f);
  EXPECT_FALSE(privacy->blocksRaycasts);
  EXPECT_THAT(page->nameInputField->Text(), ::testing::MatchesRegex("Player[1-9][0-9][0-9][0-9]"));
  EXPECT_EQ(page->CurrentStage(), Stage::Naming);
  EXPECT_FALSE(Stored(run->DeviceID()));
  EXPECT_FALSE(run->finished);
}

// A refused name leaves the field for another try; "Miner" then registers, so nothing was
// registered under the refused one.
TEST_F(AccountPageTest, TheNameEntryKeepsTheRuleAndRegistersAccountAndLeague) {
  enum Outcome { Registered, RefusedByTheRule, RefusedByTheBackend };
  const struct {
    std::string name;
    Outcome outcome;
  } cases[] = {
      {"ab", RefusedByTheRule}, {"Üñ", RefusedByTheRule},     {"", RefusedByTheRule},        {"abc", Registered},
      {"Ünï", Registered},      {"   ", RefusedByTheBackend}, {"Digger of ore", Registered},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run(std::nullopt, "device" + std::to_string(++n));
    ToNameEntry(*run);
    AccountPage* page = run->Page();
    Confirm(*run, c.name);
    std::string expected = c.name;
    if (c.outcome == RefusedByTheRule) {
      EXPECT_EQ(page->info->text, AccountPage::kNameRuleMessage);
      EXPECT_EQ(page->info->color, engine::Color::Red());
      EXPECT_EQ(page->CurrentStage(), Stage::Naming);
    }
    if (c.outcome == RefusedByTheBackend) {
      ASSERT_TRUE(run->StepUntil([&] { return run->analytics->Count("error:error:Could not register player") == 1; }));
      EXPECT_EQ(page->CurrentStage(), Stage::Naming);
      EXPECT_TRUE(page->namePanel->ActiveSelf());
    }
    if (c.outcome != Registered) {
      EXPECT_FALSE(run->finished);
      expected = "Miner";
      Confirm(*run, expected);
    }
    ASSERT_TRUE(run->Finished());
    EXPECT_TRUE(run->ok) << run->message;
    const std::string id = run->DeviceID();
    ASSERT_TRUE(Stored(id));
    EXPECT_EQ(Stored(id)->name, expected);
    ASSERT_TRUE(run->StepUntil([&] { return backend.store().GetStanding(id).has_value(); }));
    EXPECT_EQ(backend.store().GetStanding(id)->score, 0);
    const auto& current = run->world->FindFirst<AccountManager>()->model.data;
    ASSERT_TRUE(current);
    EXPECT_EQ(current->Name, expected);
    EXPECT_EQ(run->world->Scenes().ActiveScene()->Name(), "Lobby");
    EXPECT_FALSE(page->Owner().ActiveSelf());
  }
}

// Also when the device lost its preferences (and with them the account's secret): the account is
// asked for again, which the backend refuses, and the lobby follows all the same.
TEST_F(AccountPageTest, AKnownDeviceGoesStraightToTheLobby) {
  for (const bool prefsLost : {false, true}) {
    SCOPED_TRACE(prefsLost ? "preferences lost" : "preferences kept");
    const std::string profile = prefsLost ? "lost" : "kept";
    std::string id;
    {
      auto first = Run(AccountAutopilot{"Veteran", true}, profile);
      ASSERT_TRUE(first->Finished());
      ASSERT_TRUE(first->ok) << first->message;
      id = first->DeviceID();
    }
    if (prefsLost) std::filesystem::remove(dir.path() / profile / "prefs.json");
    // No autopilot: a panel or a name entry would wait for ever.
    auto again = Run(std::nullopt, profile);
    bool panelSeen = false;
    ASSERT_TRUE(again->StepUntil([&] {
      if (AccountPage* page = again->Page()) {
        panelSeen =
            panelSeen || page->privacyPanel->Get<engine::CanvasGroup>()->alpha > 0.0f || page->namePanel->ActiveSelf();
      }
      return again->finished;
    }));
    EXPECT_TRUE(again->ok) << again->message;
    EXPECT_FALSE(panelSeen);
    EXPECT_EQ(again->DeviceID(), id);
    EXPECT_EQ(again->world->FindFirst<AccountManager>()->model.data->Name, "Veteran");
    EXPECT_EQ(again->world->Scenes().ActiveScene()->Name(), "Lobby");
    EXPECT_EQ(again->world->Log().Contains(engine::LogLevel::Info,
                                           "This device holds no secret for its account; claiming it"),
              prefsLost);
  }
}

// The start-up gives up on a backend that does not answer, never on a player who takes their time.
TEST_F(AccountPageTest, TheStartUpWaitsForThePlayerAsLongAsItTakes) {
  auto run = Run(std::nullopt);
  ToNameEntry(*run);
  // Well past the give-up time of these runs (the connect timeout, 2 s, plus 20 s).
  const double until = run->world->Time().RealTime() + 60.0;
  while (!run->finished && run->world->Time().RealTime() < until) run->world->Step(1.0 / 60.0);
  EXPECT_FALSE(run->finished) << run->message;
  Confirm(*run, "Patient");
  ASSERT_TRUE(run->Finished());
  EXPECT_TRUE(run->ok) << run->message;
}

TEST_F(AccountPageTest, TheAutopilotAnswersTheNameEntryOrEndsTheStartUp) {
  const struct {
    std::optional<std::string> name;
    bool ok;
    std::string registered;  // a pattern
  } cases[] = {
      {std::nullopt, true, "Player[1-9][0-9][0-9][0-9]"},
      {"Digger", true, "Digger"},
      {"x", false, ""},
      // The field keeps 15 characters; a longer name is refused, not cut.
      {"Sixteen_letters_", false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(suggested)"));
    auto run = Run(AccountAutopilot{c.name, true}, "auto" + std::to_string(++n));
    ASSERT_TRUE(run->Finished());
    EXPECT_EQ(run->ok, c.ok) << run->message;
    const auto account = Stored(run->DeviceID());
    if (c.ok) {
      ASSERT_TRUE(account);
      EXPECT_THAT(account->name, ::testing::MatchesRegex(c.registered));
    } else {
      EXPECT_THAT(run->message, ::testing::HasSubstr(AccountPage::kNameRuleMessage));
      EXPECT_FALSE(account);
    }
  }
}

}  // namespace
