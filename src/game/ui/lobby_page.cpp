#include "game/ui/lobby_page.h"

#include "engine/world.h"

namespace Sources::Lobby {
namespace {
struct LobbyPageStatics {
  engine::Ref<LobbyPage> instance;
};
}  // namespace

LobbyPage* LobbyPage::Instance() { return engine::World::Current().Statics<LobbyPageStatics>().instance.Get(); }
bool LobbyPage::IsTutorial() { return false; }
void LobbyPage::Show() {}
void LobbyPage::Hide() {}
void LobbyPage::StartLevel() {}
void LobbyPage::ButtonStartMatchmaking() {}
void LobbyPage::ButtonShowCustomLobby() {}
void LobbyPage::JoinDiscord() {}
void LobbyPage::ButtonSettings() {}
void LobbyPage::OnCreate() { GetWorld().Statics<LobbyPageStatics>().instance = this; }
void LobbyPage::OnStart() {}

}  // namespace Sources::Lobby
