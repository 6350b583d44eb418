#include "game/session/multiplayer_manager.h"

#include "engine/world.h"
#include "game/session/scene_load_manager.h"

namespace Sources::Network {

MultiplayerManager* MultiplayerManager::Instance() { return nullptr; }
void MultiplayerManager::OnCreate() {}
void MultiplayerManager::Launch(bool) {}
engine::Task<void> MultiplayerManager::ReLaunch() { co_return; }
void MultiplayerManager::CreateCustomLobby(const std::string&, ResultCallback) {}
engine::Task<void> MultiplayerManager::JoinCustomLobby(std::string, ResultCallback) { co_return; }
engine::Task<void> MultiplayerManager::Shutdown() { co_return; }
void MultiplayerManager::SpawnPlayer(net::PlayerSlot) {}
void MultiplayerManager::SpawnPlayerBot() {}
void MultiplayerManager::PrepareLauncher() {}
void MultiplayerManager::OnSpawnWorld(net::SessionRunner&) {}
void MultiplayerManager::OnSpawnPlayer(net::SessionRunner&, net::PlayerSlot) {}
void MultiplayerManager::OnDespawnPlayer(net::SessionRunner&, net::PlayerSlot) {}
void MultiplayerManager::OnSceneLoadDone() {}
void MultiplayerManager::OnStatusUpdate(net::SessionRunner*, ConnectionStatus, const std::string&) {}
void MultiplayerManager::CreateSessionWith(std::optional<std::string>, net::SessionMode) {}
net::NetObject* MultiplayerManager::SpawnAtNextPoint(net::PlayerSlot, bool) { return nullptr; }
bool MultiplayerManager::AllSpawnPointsTaken() const { return false; }

}  // namespace Sources::Network
