#pragma once
// Client of the backend's account endpoints and holder of the current player's account.

#include <functional>
#include <string>

#include "engine/component.h"
#include "engine/object.h"
#include "game/backend/records.h"
#include "game/backend/requests.h"

class AccountManager : public engine::Component {
 public:
  using CompleteCallback = std::function<void(const UserData&)>;
  using ErrorCallback = std::function<void(const APIError&)>;

  // The request component; when unset, the first one in the loaded scenes is used.
  engine::Ref<Requests> requests;
  // The current player's account; set by whoever checked or registered it.
  UserModel model;

  // The world's account manager: the last one created, null once it is gone.
  static AccountManager* Instance();

  // Reports the game start to analytics and publishes Instance.
  void OnCreate() override;

  // GET "account/<UserID>": the account to OnComplete, or the error body to OnError.
  void Check(const std::string& UserID, CompleteCallback OnComplete, ErrorCallback OnError);
  // The secret the backend handed this device for `UserID` at registration (kept in the preference
  // store), empty when it has none. The writes an account owns carry it.
  static std::string Secret(engine::World& world, const std::string& UserID);

  // POST "account/register" with "user_id" and "name": the new account to OnComplete, its secret
  // into the preference store. An HTTP
  // error sends the analytics error "Could not register player", then reaches OnError when given.
  void Register(const std::string& UserID, const std::string& Name, CompleteCallback OnComplete,
                ErrorCallback OnError = nullptr);
};
