#include "game/ui/ui_builder.h"

#include <functional>

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "game/content/content_json.h"
#include "game/ui/line_info.h"
#include "game/ui/lobby_page.h"
#include "game/ui/log_console_panel.h"
#include "game/ui/matchmaking_page.h"
#include "game/ui/page_manager.h"
#include "game/ui/result_page.h"
#include "game/ui/waiting_page.h"

namespace Game::UI {
namespace {

struct UiSettings {
  std::string communityInviteUrl;
};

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
  rect.sizeDelta = engine::Vector2(0.0f);
  return rect;
}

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

engine::CanvasGroup& PageRoot(engine::SceneObject& page) {
  Stretch(page);
  return page.AddComponent<engine::CanvasGroup>();
}

void BuildLobby(engine::World& world, engine::SceneObject& pages) {
  engine::SceneObject& o = world.CreateObject("Lobby", &pages);
  PageRoot(o);
  auto& page = o.AddComponent<Sources::Lobby::LobbyPage>();
  page.communityInviteUrl = world.Statics<UiSettings>().communityInviteUrl;
  Sources::Lobby::LobbyPage* p = &page;
  Label(world, o, "Title", "Orebound", {0.0f, 220.0f}, 56);
  MakeButton(world, o, "StartButton", "Play", {0.0f, 40.0f}, [p] { p->ButtonStartMatchmaking(); });
  MakeButton(world, o, "CustomLobbyButton", "Custom lobby", {0.0f, -60.0f}, [p] { p->ButtonShowCustomLobby(); });
  MakeButton(world, o, "CommunityButton", "Community", {0.0f, -160.0f}, [p] { p->JoinDiscord(); });
  MakeButton(world, o, "SettingsButton", "Settings", {460.0f, 300.0f}, [p] { p->ButtonSettings(); });
}

void BuildMatchmaking(engine::World& world, engine::SceneObject& pages) {
  engine::SceneObject& o = world.CreateObject("Matchmaking", &pages);
  PageRoot(o);
  auto& page = o.AddComponent<Sources::Lobby::MatchmakingPage>();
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

  page.missionComplete = &Label(world, o, "MissionComplete", "Mission complete", {0.0f, 280.0f}, 48).Owner();
  page.missionFailed = &Label(world, o, "MissionFailed", "Mission failed", {0.0f, 280.0f}, 48).Owner();

  page.levelText = &Label(world, o, "LevelText", "1", {-300.0f, 180.0f}, 36);
  engine::SceneObject& bar = world.CreateObject("ExpBar", &o);
  Rect(bar, {0.0f, 180.0f}, {480.0f, 32.0f});
  auto& slider = bar.AddComponent<engine::Slider>();
  slider.interactable = false;
  page.expBar = &slider;
  page.expPercentText = &Label(world, o, "ExpPercentText", "0/100", {0.0f, 130.0f});

  engine::SceneObject& collected = world.CreateObject("CollectedPanel", &o);
  Rect(collected, {-200.0f, 0.0f}, {300.0f, 160.0f});
  Label(world, collected, "Caption", "Stones", {0.0f, 40.0f});
  page.collectedStoneText = &Label(world, collected, "CollectedStoneText", "0", {0.0f, -20.0f}, 40);
  page.collectedPanel = &collected;

  page.bonusInfo = &Label(world, o, "BonusInfo", "Mission bonus", {200.0f, 60.0f}).Owner();
  page.equalInfo = &Label(world, o, "EqualInfo", "=", {60.0f, 0.0f}).Owner();
  engine::SceneObject& doubled = world.CreateObject("DoubleRewardInfo", &o);
  Rect(doubled, {200.0f, 0.0f}, {300.0f, 160.0f});
  page.doubleCollectedStoneText = &Label(world, doubled, "DoubleCollectedStoneText", "0", {0.0f, -20.0f}, 40);
  page.doubleRewardInfo = &doubled;

  MakeButton(world, o, "ClaimButton", "Claim", {-180.0f, -220.0f}, [p] { p->OnClaimClick(); });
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

void BuildLogConsole(engine::SceneObject& o) {
  Stretch(o);
  auto& group = o.AddComponent<engine::CanvasGroup>();
  group.alpha = 0.0f;
  group.blocksRaycasts = false;
  o.AddComponent<LogConsolePanel>();
}

}  // namespace

void RegisterUiTemplates(engine::World& world) {
  world.RegisterTemplate(Sources::Utility::LineInfo::kLineInfoMessageTemplate,
                         [](engine::SceneObject& root, engine::World& w) {
                           Rect(root, {0.0f, 0.0f}, {640.0f, 64.0f});
                           root.AddComponent<engine::CanvasGroup>();
                           root.AddComponent<engine::Image>().color = {0.0f, 0.0f, 0.0f, 0.7f};
                           auto& message = root.AddComponent<Sources::Utility::LineInfo::LineInfoMessage>();
                           message.messageText = &Label(w, root, "Text", "", {0.0f, 0.0f});
                         });
}

bool LoadUiContent(engine::World& world, const std::filesystem::path& contentDir, std::string& error) {
  namespace content = Sources::content;
  const std::filesystem::path file = contentDir / "ui.json";
  try {
    const nlohmann::json json = content::ReadJsonFile(file);
    content::ObjectReader root(json, "$");
    std::string url = root.String("communityInviteUrl");
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
      throw content::FieldError(root.FieldPath("communityInviteUrl"), "not an http(s) URL");
    root.Finish();
    world.Statics<UiSettings>().communityInviteUrl = std::move(url);
    return true;
  } catch (const content::FieldError& e) {
    error = content::FormatError(file.string(), e.path, e.what());
    world.Log().Error("{}", error);
    return false;
  }
}

engine::SceneObject& BuildPages(engine::World& world, engine::SceneObject& canvas) {
  engine::SceneObject& pages = world.Construct("Pages", &canvas, [&](engine::SceneObject& o) {
    Stretch(o);
    o.AddComponent<PageManager>();
    BuildLobby(world, o);
    BuildMatchmaking(world, o);
    BuildResult(world, o);
    BuildWaiting(world, o);
  });
  world.Construct("LogConsole", &canvas, BuildLogConsole);
  return pages;
}

}  // namespace Game::UI
