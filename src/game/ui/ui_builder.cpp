/*
 * Builds the game's UI in code: the named pages under one page manager, the leaderboard and log
 * console beside them, the account page, and templates for objects copied at run time. Small
 * helpers make rectangles, labels, buttons and panels; each Build function combines them and hands
 * the page component references to the parts it drives. Order matters: LoadUiContent fills the
 * URLs that the lobby and account builders copy, and RegisterUiTemplates supplies the row that the
 * leaderboard copies, so both belong before the pages are built.
 */
#include "game/ui/ui_builder.h"

#include <functional>
#include <utility>

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/combat/reborn_page.h"
#include "game/combat/status_bar.h"
#include "game/content/content_json.h"
#include "game/ui/account_page.h"
#include "game/ui/custom_lobby_page.h"
#include "game/ui/leaderboard/leader_board_page.h"
#include "game/ui/line_info.h"
#include "game/ui/lobby_page.h"
#include "game/ui/log_console_panel.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "game/ui/waiting_page.h"

namespace Game::UI {
namespace {

// One instance lives in the world's statics. LoadUiContent replaces it as a whole, and the
// builders copy single URLs out of it, so a later load does not reach pages that already exist.
// Before any load the URLs are empty, and the lobby's community button then only logs a warning.
struct UiSettings {
  std::string communityInviteUrl;
  std::string termsOfServiceUrl;
  std::string privacyPolicyUrl;
};

// Gives an object a fixed-size rectangle and leaves the anchors at their defaults. It adds the
// component, so call it once per object; to change the size later, fetch the UIRect, as the status
// bar and the leaderboard rows do.
engine::UIRect& Rect(engine::SceneObject& o, engine::Vector2 position, engine::Vector2 size) {
  auto& rect = o.AddComponent<engine::UIRect>();
  rect.anchoredPosition = position;
  rect.sizeDelta = size;
  return rect;
}

// Covers its parent.
engine::UIRect& Stretch(engine::SceneObject& o) {
  auto& rect = o.AddComponent<engine::UIRect>();
  rect.anchorMin = engine::Vector2(0.0f);
  rect.anchorMax = engine::Vector2(1.0f);
  // With the anchors spread over the whole parent, sizeDelta is the difference from the parent's
  // size, so zero means an exact fit.
  rect.sizeDelta = engine::Vector2(0.0f);
  return rect;
}

// Makes a child object with centred text in a box of 600 by 60. The text component is returned;
// callers that have to switch the whole label on and off take its Owner() instead.
engine::Text& Label(engine::World& world, engine::SceneObject& parent, std::string name, std::string text,
                    engine::Vector2 position, int fontSize = 28) {
  engine::SceneObject& o = world.CreateObject(std::move(name), &parent);
  Rect(o, position, {600.0f, 60.0f});
  auto& label = o.AddComponent<engine::Text>();
  label.text = std::move(text);
  label.fontSize = fontSize;
  label.alignment = engine::TextAnchor::MiddleCenter;
  return label;
}

// Makes a coloured box with a centred caption that runs `onClick` when pressed. Most handlers here
// capture a page or panel as a raw pointer; this holds because the button sits below that
// component's object and goes when the object goes.
engine::Button& MakeButton(engine::World& world, engine::SceneObject& parent, std::string name, std::string caption,
                           engine::Vector2 position, std::function<void()> onClick) {
  engine::SceneObject& o = world.CreateObject(std::move(name), &parent);
  Rect(o, position, {320.0f, 80.0f});
  o.AddComponent<engine::Image>().color = {0.15f, 0.45f, 0.85f, 1.0f};
  auto& button = o.AddComponent<engine::Button>();
  button.onClick.Add(std::move(onClick));
  Label(world, o, "Text", std::move(caption), {0.0f, 0.0f});
  return button;
}

// Full-size root with the canvas group that pages use to show and hide themselves. The group
// matters: the Hide of the lobby and matchmaking pages does nothing without one, so CollectPages
// could not hide them. It is left visible here; whoever needs it hidden at the start must see to
// that.
engine::CanvasGroup& PageRoot(engine::SceneObject& page) {
  Stretch(page);
  return page.AddComponent<engine::CanvasGroup>();
}

// The signed-in player's name and gems, in the top left corner.
void BuildStatusBar(engine::World& world, engine::SceneObject& page) {
  engine::SceneObject& o = world.CreateObject("StatusBar", &page);
  Rect(o, {-400.0f, 300.0f}, {400.0f, 80.0f});
  auto& bar = o.AddComponent<Sources::StatusBar>();
  engine::Text& name = Label(world, o, "UserNameText", "", {0.0f, 16.0f}, 28);
  engine::Text& caption = Label(world, o, "GemCaption", "Gems", {-165.0f, -20.0f}, 24);
  engine::Text& gems = Label(world, o, "GemAmountText", "", {25.0f, -20.0f}, 24);
  // Label's boxes are 600 wide, more than the bar's 400, so they are cut down and aligned left to
  // start at the bar's left edge, -200 from its centre. The caption, 70 wide at -165, covers -200
  // to -130; the amount, 290 wide at 25, covers -120 to 170, which leaves a gap of 10.
  const std::pair<engine::Text*, engine::Vector2> sized[] = {
      {&name, {400.0f, 36.0f}}, {&caption, {70.0f, 36.0f}}, {&gems, {290.0f, 36.0f}}};
  for (const auto& [text, size] : sized) {
    text->alignment = engine::TextAnchor::MiddleLeft;
    text->Owner().Get<engine::UIRect>()->sizeDelta = size;
  }
  bar.userNameText = &name;
  bar.gemAmountText = &gems;
}

void BuildLobby(engine::World& world, engine::SceneObject& pages) {
  engine::SceneObject& o = world.CreateObject("Lobby", &pages);
  PageRoot(o);
  auto& page = o.AddComponent<Sources::Lobby::LobbyPage>();
  // Copied now, so the settings have to be loaded before the lobby is built.
  page.communityInviteUrl = world.Statics<UiSettings>().communityInviteUrl;
  Sources::Lobby::LobbyPage* p = &page;
  Label(world, o, "Title", "Orebound", {0.0f, 220.0f}, 56);
  MakeButton(world, o, "StartButton", "Play", {0.0f, 40.0f}, [p] { p->ButtonStartMatchmaking(); });
  MakeButton(world, o, "CustomLobbyButton", "Custom lobby", {0.0f, -60.0f}, [p] { p->ButtonShowCustomLobby(); });
  MakeButton(world, o, "CommunityButton", "Community", {0.0f, -160.0f}, [p] { p->JoinDiscord(); });
  MakeButton(world, o, "SettingsButton", "Settings", {460.0f, 300.0f}, [p] { p->ButtonSettings(); });
  BuildStatusBar(world, o);
  // The leaderboard is no named page: it is found beside the pages when pressed.
  engine::World* w = &world;
  MakeButton(world, o, "LeaderboardButton", "Leaderboard", {0.0f, -260.0f}, [w] {
    if (auto* board = w->FindFirst<LeaderBoard::LeaderBoardPage>(true)) board->Show();
  });
}

void BuildMatchmaking(engine::World& world, engine::SceneObject& pages) {
  engine::SceneObject& o = world.CreateObject("Matchmaking", &pages);
  PageRoot(o);
  auto& page = o.AddComponent<Sources::Lobby::MatchmakingPage>();
  // Made before the icon and the text, because later siblings are drawn above earlier ones.
  engine::SceneObject& background = world.CreateObject("Background", &o);
  Stretch(background);
  background.AddComponent<engine::Image>().color = {0.0f, 0.0f, 0.0f, 0.6f};
  engine::SceneObject& icon = world.CreateObject("MonsterIcon", &o);
  Rect(icon, {0.0f, 60.0f}, {160.0f, 160.0f});
  auto& image = icon.AddComponent<engine::Image>();
  image.sprite = "UI/MonsterIcon";
  page.monsterIcon = &image;
  Label(world, o, "Text", "Searching for players...", {0.0f, -80.0f});
}

void BuildResult(engine::World& world, engine::SceneObject& pages) {
  engine::SceneObject& o = world.CreateObject("Result", &pages);
  PageRoot(o);
  auto& page = o.AddComponent<ResultPage>();
  ResultPage* p = &page;
  engine::SceneObject& background = world.CreateObject("Background", &o);
  Stretch(background);
  background.AddComponent<engine::Image>().color = {0.05f, 0.05f, 0.1f, 0.9f};

  // Both titles share one place; ResultPage::Show activates exactly one of them. The page takes
  // their objects, not their texts, since it only switches them.
  page.missionComplete = &Label(world, o, "MissionComplete", "Mission complete", {0.0f, 280.0f}, 48).Owner();
  page.missionFailed = &Label(world, o, "MissionFailed", "Mission failed", {0.0f, 280.0f}, 48).Owner();

  page.levelText = &Label(world, o, "LevelText", "1", {-300.0f, 180.0f}, 36);
  engine::SceneObject& bar = world.CreateObject("ExpBar", &o);
  Rect(bar, {0.0f, 180.0f}, {480.0f, 32.0f});
  auto& slider = bar.AddComponent<engine::Slider>();
  // Display only: the page moves the bar through SetValue, and the player must not drag it.
  slider.interactable = false;
  page.expBar = &slider;
  page.expPercentText = &Label(world, o, "ExpPercentText", "0/100", {0.0f, 130.0f});

  // Caption and number are children of the panel, so switching the panel off for a match without
  // stones hides both.
  engine::SceneObject& collected = world.CreateObject("CollectedPanel", &o);
  Rect(collected, {-200.0f, 0.0f}, {300.0f, 160.0f});
  Label(world, collected, "Caption", "Stones", {0.0f, 40.0f});
  page.collectedStoneText = &Label(world, collected, "CollectedStoneText", "0", {0.0f, -20.0f}, 40);
  page.collectedPanel = &collected;

  // These two and the doubled amount below appear only after a completed mission. From left to
  // right the row then reads as the stones, an equals sign and the doubled stones.
  page.bonusInfo = &Label(world, o, "BonusInfo", "Mission bonus", {200.0f, 60.0f}).Owner();
  page.equalInfo = &Label(world, o, "EqualInfo", "=", {60.0f, 0.0f}).Owner();
  engine::SceneObject& doubled = world.CreateObject("DoubleRewardInfo", &o);
  Rect(doubled, {200.0f, 0.0f}, {300.0f, 160.0f});
  page.doubleCollectedStoneText = &Label(world, doubled, "DoubleCollectedStoneText", "0", {0.0f, -20.0f}, 40);
  page.doubleRewardInfo = &doubled;

  MakeButton(world, o, "ClaimButton", "Claim", {-180.0f, -220.0f}, [p] { p->OnClaimClick(); });
  // The page keeps the button's object, because Show activates it only when stones were collected.
  page.x2ClaimButton =
      &MakeButton(world, o, "X2ClaimButton", "Claim x2", {180.0f, -220.0f}, [p] { p->OnClaimClick(); }).Owner();
}

void BuildWaiting(engine::World& world, engine::SceneObject& pages) {
  engine::SceneObject& o = world.CreateObject("Waiting", &pages);
  PageRoot(o);
  o.AddComponent<WaitingPage>();
  engine::SceneObject& background = world.CreateObject("Background", &o);
  Stretch(background);
  background.AddComponent<engine::Image>().color = {0.0f, 0.0f, 0.0f, 0.5f};
  Label(world, o, "Text", "Please wait...", {0.0f, 0.0f});
}

// A coloured box of fixed size. It serves both as a dialog's backdrop and as the visible body of
// an input field.
engine::SceneObject& Panel(engine::World& world, engine::SceneObject& parent, std::string name,
                           engine::Vector2 position, engine::Vector2 size, engine::Color color) {
  engine::SceneObject& o = world.CreateObject(std::move(name), &parent);
  Rect(o, position, size);
  o.AddComponent<engine::Image>().color = color;
  return o;
}

// For parts that must be unseen from the start without CollectPages hiding them, such as the
// leaderboard, which lies outside the page manager's object. Input blocking is off as well;
// otherwise the invisible area would still catch presses meant for what lies beneath.
engine::CanvasGroup& HiddenGroup(engine::SceneObject& o) {
  auto& group = o.AddComponent<engine::CanvasGroup>();
  group.alpha = 0.0f;
  group.blocksRaycasts = false;
  return group;
}

// Stacks three full-size layers on one page: the two entry buttons, the create panel and the join
// panel. Each has its own canvas group, so they can be shown and hidden separately, and the page
// receives a reference to each.
void BuildCustomLobby(engine::World& world, engine::SceneObject& pages) {
  using namespace Sources::Lobby;
  engine::SceneObject& o = world.CreateObject("CustomLobby", &pages);
  PageRoot(o);
  auto& page = o.AddComponent<CustomLobbyPage>();
  CustomLobbyPage* p = &page;
  engine::SceneObject& background = world.CreateObject("Background", &o);
  Stretch(background);
  background.AddComponent<engine::Image>().color = {0.05f, 0.05f, 0.1f, 0.9f};
  Label(world, o, "Title", "Custom lobby", {0.0f, 260.0f}, 48);

  engine::SceneObject& buttons = world.CreateObject("Buttons", &o);
  Stretch(buttons);
  page.buttons = &buttons.AddComponent<engine::CanvasGroup>();
  MakeButton(world, buttons, "CreateButton", "Create lobby", {0.0f, 60.0f}, [p] { p->ButtonCreateLobby(); });
  MakeButton(world, buttons, "JoinButton", "Join lobby", {0.0f, -40.0f}, [p] { p->ButtonJoinLobby(); });

  // The create panel's spinner turns only while the panel is enabled: it starts disabled.
  engine::SceneObject& create = world.CreateObject("Create", &o);
  PageRoot(create);
  auto& createPanel = create.AddComponent<CreateCustomLobbyPanel>();
  createPanel.SetEnabled(false);
  // Buttons inside a panel call that panel, while the entry buttons and the outer back button call
  // the page.
  CreateCustomLobbyPanel* c = &createPanel;
  Label(world, create, "Caption", "Your lobby code", {0.0f, 140.0f});
  createPanel.lobbyCodeText = &Label(world, create, "LobbyCodeText", "", {0.0f, 60.0f}, 64);
  engine::SceneObject& spinner = world.CreateObject("LoadingImage", &create);
  Rect(spinner, {0.0f, -60.0f}, {80.0f, 80.0f});
  auto& spinnerImage = spinner.AddComponent<engine::Image>();
  spinnerImage.sprite = "UI/Loading";
  createPanel.loadingImage = &spinnerImage;
  Label(world, create, "Waiting", "Waiting for players...", {0.0f, -140.0f});
  createPanel.backButton =
      &MakeButton(world, create, "BackButton", "Back", {0.0f, -240.0f}, [c] { c->ButtonBack(); }).Owner();
  page.createCustomLobbyPanel = &createPanel;

  engine::SceneObject& join = world.CreateObject("Join", &o);
  PageRoot(join);
  auto& joinPanel = join.AddComponent<JoinCustomLobbyPanel>();
  JoinCustomLobbyPanel* j = &joinPanel;
  Label(world, join, "Caption", "Lobby code", {0.0f, 140.0f});
  engine::SceneObject& field = Panel(world, join, "InputField", {0.0f, 60.0f}, {320.0f, 80.0f}, {1, 1, 1, 1});
  auto& input = field.AddComponent<engine::InputField>();
  // Whole numbers only and at most 4 characters, so a fifth digit is not accepted.
  input.contentType = engine::ContentType::IntegerNumber;
  input.characterLimit = 4;
  joinPanel.inputField = &input;
  MakeButton(world, join, "JoinButton", "Join", {0.0f, -60.0f}, [j] { j->ButtonJoinLobby(); });
  page.joinCustomLobbyPanel = &joinPanel;

  // The page's own back button, above both panels.
  MakeButton(world, o, "BackButton", "Back", {-480.0f, 300.0f}, [p] { p->ButtonBack(); });
}

// A row: rank, name and cups side by side; its look tells the player's own row from the others.
void BuildLeaderBoardRow(engine::SceneObject& root, engine::World& world, engine::Color color) {
  auto& rect = Rect(root, {0.0f, 0.0f}, {520.0f, 52.0f});
  // Hangs the row from the top centre of its container, so that a list can place rows by their
  // distance from the top. The row is 52 high and the page's default spacing 56, which leaves 4
  // units between neighbours.
  rect.anchorMin = rect.anchorMax = {0.5f, 1.0f};
  root.AddComponent<engine::Image>().color = color;
  auto& item = root.AddComponent<LeaderBoard::LeaderBoardItem>();
  engine::SceneObject& icon = world.CreateObject("Icon", &root);
  Rect(icon, {-200.0f, 0.0f}, {40.0f, 40.0f});
  auto& iconImage = icon.AddComponent<engine::Image>();
  iconImage.sprite = "UI/PlayerIcon";
  item.iconImage = &iconImage;
  // Makes one column: a label cut down from the default box to its own width and the row's full
  // height. The name, 300 wide at 0, covers -150 to 150; the cups, 100 wide at 210, cover 160 to
  // 260, up to the row's right edge.
  const auto text = [&](const char* name, float x, float width) -> engine::Text& {
    engine::Text& t = Label(world, root, name, "", {x, 0.0f}, 24);
    t.Owner().Get<engine::UIRect>()->sizeDelta = {width, 52.0f};
    return t;
  };
  item.rankText = &text("RankText", -240.0f, 60.0f);
  item.nameText = &text("NameText", 0.0f, 300.0f);
  item.cupText = &text("CupText", 210.0f, 100.0f);
}

void BuildLeaderBoard(engine::World& world, engine::SceneObject& o) {
  using LeaderBoard::LeaderBoardPage;
  Stretch(o);
  auto& page = o.AddComponent<LeaderBoardPage>();
  // The board is not a named page, so the page manager never hides it; it has to start hidden by
  // itself.
  page.canvasGroup = &HiddenGroup(o);
  LeaderBoardPage* p = &page;
  engine::SceneObject& background = world.CreateObject("Background", &o);
  Stretch(background);
  background.AddComponent<engine::Image>().color = {0.05f, 0.05f, 0.1f, 0.95f};
  Label(world, o, "Title", "Leaderboard", {0.0f, 300.0f}, 48);
  MakeButton(world, o, "TopChartButton", "Top chart", {-280.0f, 220.0f}, [p] { p->OpenTopChart(); });
  MakeButton(world, o, "LeagueButton", "My league", {280.0f, 220.0f}, [p] { p->OpenLeague(); });
  MakeButton(world, o, "CloseButton", "Close", {460.0f, 300.0f}, [p] { p->Hide(); });

  // Two lists side by side, each 540 wide for rows of 520. Centred at -280 and 280 they cover -550
  // to -10 and 10 to 550, so 20 units stay free between them.
  const auto container = [&](const char* name, float x) -> engine::SceneObject& {
    engine::SceneObject& c = world.CreateObject(name, &o);
    Rect(c, {x, -20.0f}, {540.0f, 400.0f});
    return c;
  };
  page.topchartContainer = &container("TopChartContainer", -280.0f);
  page.leagueContainer = &container("LeagueContainer", 280.0f);

  // The self-rank row, below the lists; list copies of it come from the same template.
  if (engine::SceneObject* self = world.CreateFrom(LeaderBoard::kLeaderBoardSelfItemTemplate, &o)) {
    self->SetName("SelfRankItem");
    auto* rect = self->Get<engine::UIRect>();
    // The template anchors rows to the top for use in lists; this one is fixed, so it is anchored
    // to the centre again. The lists, 400 high around -20, end at -220, and the row, 52 high
    // around -280, begins at -254, clear of them.
    rect->anchorMin = rect->anchorMax = {0.5f, 0.5f};
    rect->anchoredPosition = {0.0f, -280.0f};
    page.selfRankItem = self->Get<LeaderBoard::LeaderBoardItem>();
  }
}

// Layers the account page: an opaque background, the privacy panel, then the name panel. The
// privacy panel works through its own component, while the name panel is a plain object whose
// field and info line belong to the page.
void BuildAccount(engine::World& world, engine::SceneObject& o) {
  using namespace Sources::Account;
  const UiSettings& settings = world.Statics<UiSettings>();
  Stretch(o);
  auto& page = o.AddComponent<AccountPage>();
  AccountPage* p = &page;
  engine::SceneObject& background = world.CreateObject("Background", &o);
  Stretch(background);
  background.AddComponent<engine::Image>().color = {0.08f, 0.1f, 0.16f, 1.0f};
  page.background = &background;
  Label(world, o, "Title", "Orebound", {0.0f, 280.0f}, 56);

  engine::SceneObject& privacy =
      Panel(world, o, "PrivacyPanel", {0.0f, 0.0f}, {820.0f, 420.0f}, {0.12f, 0.14f, 0.2f, 1.0f});
  HiddenGroup(privacy).interactable = false;
  auto& panel = privacy.AddComponent<PrivacyPanel>();
  // Either URL may be empty, as LoadUiContent treats both as optional.
  panel.termsOfServiceUrl = settings.termsOfServiceUrl;
  panel.privacyPolicyUrl = settings.privacyPolicyUrl;
  PrivacyPanel* pp = &panel;
  Label(world, privacy, "Caption", "Welcome!", {0.0f, 140.0f}, 40);
  Label(world, privacy, "Text", "Please read and accept our terms of service and privacy policy.", {0.0f, 60.0f}, 24)
      .Owner()
      .Get<engine::UIRect>()
      ->sizeDelta = {760.0f, 80.0f};
  MakeButton(world, privacy, "TermsButton", "Terms & privacy", {-180.0f, -100.0f}, [pp] { pp->ButtonShowTerms(); });
  MakeButton(world, privacy, "AcceptButton", "Accept", {180.0f, -100.0f}, [pp] { pp->Close(); });
  page.privacyPanel = &panel;

  engine::SceneObject& name = Panel(world, o, "NamePanel", {0.0f, 0.0f}, {720.0f, 380.0f}, {0.12f, 0.14f, 0.2f, 1.0f});
  Label(world, name, "Caption", "Choose your name", {0.0f, 130.0f}, 36);
  engine::SceneObject& field = Panel(world, name, "NameInputField", {0.0f, 40.0f}, {440.0f, 70.0f}, {1, 1, 1, 1});
  auto& input = field.AddComponent<engine::InputField>();
  // The rule's upper bound; the page itself tests only the lower one.
  input.characterLimit = 15;
  page.nameInputField = &input;
  page.info = &Label(world, name, "Info", "", {0.0f, -40.0f}, 24);
  engine::InputField* in = &input;
  // Passes the field itself, not its text, so Register sees what it holds at the moment of the
  // press.
  MakeButton(world, name, "ConfirmButton", "Confirm", {0.0f, -120.0f}, [p, in] { p->Register(*in); });
  page.namePanel = &name;
  // The page and the privacy panel both refer to the same name panel, so either can switch it.
  panel.namePanel = &name;
}

// Hidden until a dead local player's countdown shows it.
void BuildRebornPage(engine::SceneObject& root, engine::World& world) {
  engine::CanvasGroup& group = PageRoot(root);
  // PageRoot leaves its group visible, so the template sets the hidden state itself, input
  // blocking included.
  group.alpha = 0.0f;
  group.blocksRaycasts = false;
  auto& page = root.AddComponent<Sources::RebornPage>();
  engine::SceneObject& background = world.CreateObject("Background", &root);
  Stretch(background);
  background.AddComponent<engine::Image>().color = {0.25f, 0.0f, 0.0f, 0.6f};
  Label(world, root, "Title", "You are down", {0.0f, 80.0f}, 40);
  page.timerText = &Label(world, root, "TimerText", "0", {0.0f, -20.0f}, 72);
}

void BuildLogConsole(engine::SceneObject& o) {
  Stretch(o);
  // Added before the panel component, whose OnCreate then finds this group and adds none. The
  // values equal those it would set itself.
  auto& group = o.AddComponent<engine::CanvasGroup>();
  group.alpha = 0.0f;
  group.blocksRaycasts = false;
  o.AddComponent<LogConsolePanel>();
}

}  // namespace

// Registers builders for objects that are copied by name at run time. Call it before BuildPages,
// which already copies the self-rank row, and before the first line-info message or list row is
// asked for. Each builder receives the fresh root object and adds its components and children.
void RegisterUiTemplates(engine::World& world) {
  // Both row templates use the same builder and differ only in colour, so the list code finds a
  // LeaderBoardItem with the same texts on either.
  world.RegisterTemplate(LeaderBoard::kLeaderBoardItemTemplate, [](engine::SceneObject& root, engine::World& w) {
    BuildLeaderBoardRow(root, w, {0.15f, 0.17f, 0.24f, 1.0f});
  });
  world.RegisterTemplate(LeaderBoard::kLeaderBoardSelfItemTemplate, [](engine::SceneObject& root, engine::World& w) {
    BuildLeaderBoardRow(root, w, {0.85f, 0.6f, 0.1f, 1.0f});
  });
  world.RegisterTemplate(Sources::Utility::LineInfo::kLineInfoMessageTemplate,
                         [](engine::SceneObject& root, engine::World& w) {
                           Rect(root, {0.0f, 0.0f}, {640.0f, 64.0f});
                           // A notice: presses go through it to what it covers.
                           root.AddComponent<engine::CanvasGroup>().blocksRaycasts = false;
                           root.AddComponent<engine::Image>().color = {0.0f, 0.0f, 0.0f, 0.7f};
                           auto& message = root.AddComponent<Sources::Utility::LineInfo::LineInfoMessage>();
                           // Line-info's Open writes into this label; without the reference the
                           // message would pop up blank.
                           message.messageText = &Label(w, root, "Text", "", {0.0f, 0.0f});
                         });
  world.RegisterTemplate(kRebornPageTemplate, BuildRebornPage);
}

// Reads ui.json into the world's settings, all or nothing. Values are gathered in a local object
// and stored only once the whole file has passed, so a bad field leaves the earlier settings as
// they were. On a FieldError it fills `error` with the file, the field's path and the reason, logs
// it and returns false; exceptions of other types reach the caller.
bool LoadUiContent(engine::World& world, const std::filesystem::path& contentDir, std::string& error) {
  namespace content = Sources::content;
  const std::filesystem::path file = contentDir / "ui.json";
  try {
    const nlohmann::json json = content::ReadJsonFile(file);
    content::ObjectReader root(json, "$");
    const auto url = [&root](const char* key) {
      std::string value = root.String(key);
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test. It is case-sensitive: a scheme in capitals is refused, as is an empty string.
      if (value.rfind("https://", 0) != 0 && value.rfind("http://", 0) != 0)
        throw content::FieldError(root.FieldPath(key), "not an http(s) URL");
      return value;
    };
    UiSettings read;
    // Read without a Has test, unlike the two below: the community URL is the one the file must
    // provide.
    read.communityInviteUrl = url("communityInviteUrl");
    // The documents behind the privacy panel's terms button; a file without them opens nothing.
    if (root.Has("termsOfServiceUrl")) read.termsOfServiceUrl = url("termsOfServiceUrl");
    if (root.Has("privacyPolicyUrl")) read.privacyPolicyUrl = url("privacyPolicyUrl");
    // Runs before the settings are stored, so an error it raises also keeps the old ones.
    root.Finish();
    world.Statics<UiSettings>() = std::move(read);
    return true;
  } catch (const content::FieldError& e) {
    error = content::FormatError(file.string(), e.path, e.what());
    world.Log().Error("{}", error);
    return false;
  }
}

// Creates three siblings on the canvas, of which only "Pages" is returned. The leaderboard and the
// log console stay outside it, so GetPage cannot find them and HideAllPages does not touch them;
// made later, they also lie above the pages.
engine::SceneObject& BuildPages(engine::World& world, engine::SceneObject& canvas) {
  engine::SceneObject& pages = world.Construct("Pages", &canvas, [&](engine::SceneObject& o) {
    Stretch(o);
    // The manager collects its pages once, in OnCreate, so they are built inside the same
    // Construct call. A page added to this object afterwards stays unknown until CollectPages runs
    // again.
    o.AddComponent<PageManager>();
    BuildLobby(world, o);
    BuildMatchmaking(world, o);
    BuildResult(world, o);
    BuildCustomLobby(world, o);
    BuildWaiting(world, o);
  });
  world.Construct("LeaderBoard", &canvas, [&world](engine::SceneObject& o) { BuildLeaderBoard(world, o); });
  world.Construct("LogConsole", &canvas, BuildLogConsole);
  return pages;
}

// Separate from BuildPages, so the account page can be put on a canvas of its own. It too copies
// its URLs while being built, so load the settings first.
engine::SceneObject& BuildAccountPage(engine::World& world, engine::SceneObject& canvas) {
  return world.Construct("AccountPage", &canvas, [&world](engine::SceneObject& o) { BuildAccount(world, o); });
}

}  // namespace Game::UI
