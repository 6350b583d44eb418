#include "game/backend/account_manager.h"

#include "engine/instance_slot.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/backend/service_support.h"

using backend_support::Mapped;
using backend_support::ResolveRequests;

AccountManager* AccountManager::Instance() { return engine::InstanceSlot<AccountManager>::Get(); }

void AccountManager::OnCreate() {
  Analytics::Of(GetWorld()).GameStarted(std::nullopt);
  engine::InstanceSlot<AccountManager>::Set(GetWorld(), this);
}

void AccountManager::Check(const std::string& UserID, CompleteCallback OnComplete, ErrorCallback OnError) {
  Requests* r = ResolveRequests(requests, *this, "AccountManager");
  if (!r) return;
  engine::World& world = GetWorld();
  StartRoutine(
      r->Get("account/" + Requests::EscapePathSegment(UserID),
             Mapped<UserData>(world, "AccountManager.Check",
                              [OnComplete = std::move(OnComplete)](const UserData& d) {
                                if (OnComplete) OnComplete(d);
                              }),
             Mapped<APIError>(world, "AccountManager.Check", [OnError = std::move(OnError)](const APIError& e) {
               if (OnError) OnError(e);
             })));
}

void AccountManager::Register(const std::string& UserID, const std::string& Name, CompleteCallback OnComplete,
                              ErrorCallback OnError) {
  Requests* r = ResolveRequests(requests, *this, "AccountManager");
  if (!r) return;
  engine::World& world = GetWorld();
  auto mapError = Mapped<APIError>(world, "AccountManager.Register", [OnError = std::move(OnError)](const APIError& e) {
    if (OnError) OnError(e);
  });
  StartRoutine(r->Post("account/register", {{"user_id", UserID}, {"name", Name}},
                       Mapped<UserData>(world, "AccountManager.Register",
                                        [OnComplete = std::move(OnComplete)](const UserData& d) {
                                          if (OnComplete) OnComplete(d);
                                        }),
                       [&world, mapError](const nlohmann::json& body) {
                         Analytics::Of(world).ErrorEvent(AnalyticsSeverity::Error, "Could not register player");
                         mapError(body);
                       }));
}
