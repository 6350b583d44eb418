/*
 * Sends account lookups and registrations to the backend and hands each JSON answer, mapped to a
 * UserData or an APIError, to the caller's callbacks. Requests run as routines on this component.
 * A registration also files the secret from its answer in the world's preferences, where Secret
 * finds it again under the same user ID for later league and match writes.
 */
#include "game/backend/account_manager.h"

#include "engine/instance_slot.h"
#include "engine/prefs.h"
#include "engine/world.h"
#include "game/backend/analytics.h"
#include "game/backend/service_support.h"

using backend_support::Mapped;
using backend_support::ResolveRequests;

namespace {

// One key per account: "AccountSecret.<UserID>".
std::string SecretKey(const std::string& UserID) { return "AccountSecret." + UserID; }

}  // namespace

AccountManager* AccountManager::Instance() { return engine::InstanceSlot<AccountManager>::Get(); }

std::string AccountManager::Secret(engine::World& world, const std::string& UserID) {
  return world.Prefs().GetString(SecretKey(UserID));
}

void AccountManager::OnCreate() {
  Analytics::Of(GetWorld()).GameStarted(std::nullopt);
  engine::InstanceSlot<AccountManager>::Set(GetWorld(), this);
}

void AccountManager::Check(const std::string& UserID, CompleteCallback OnComplete, ErrorCallback OnError) {
  Requests* r = ResolveRequests(requests, *this, "AccountManager");
  // Without a request component nothing is sent, and neither callback runs.
  if (!r) return;
  engine::World& world = GetWorld();
  StartRoutine(
      r->Get("account/" + Requests::EscapePathSegment(UserID),
             Mapped<UserData>(world, "AccountManager.Check",
                              [OnComplete = std::move(OnComplete)](const UserData& d) {
                                // Calling an empty std::function throws, so a callback the caller
                                // left out has to be tested first.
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
  auto mapAccount = Mapped<UserData>(world, "AccountManager.Register",
                                    [OnComplete = std::move(OnComplete)](const UserData& d) {
                                      if (OnComplete) OnComplete(d);
                                    });
  StartRoutine(r->Post("account/register", {{"user_id", UserID}, {"name", Name}},
                       [&world, UserID, mapAccount](const nlohmann::json& body) {
                         // Kept before the account is handed on, so the writes it leads to can carry it.
                         const auto secret = body.find("Secret");
                         // The lookup needs the exact key "Secret" and a text value; otherwise a
                         // secret stored earlier for this ID stays. It is filed under the ID that
                         // was requested, not the one in the answer.
                         if (secret != body.end() && secret->is_string()) {
                           world.Prefs().SetString(SecretKey(UserID), secret->get<std::string>());
                         }
                         mapAccount(body);
                       },
                       [&world, mapError](const nlohmann::json& body) {
                         // Sent before the mapping, so the report does not depend on the body's
                         // shape or on OnError being given.
                         Analytics::Of(world).ErrorEvent(AnalyticsSeverity::Error, "Could not register player");
                         mapError(body);
                       }));
}
