/*
 * Copies the account's gem balance and name into two texts once at start, each only if both text
 * and value exist.
 */
#include "game/combat/status_bar.h"

#include <string>

#include "game/backend/account_manager.h"

namespace Sources {

void StatusBar::OnStart() {
  AccountManager* account = AccountManager::Instance();
  if (!account || !account->model.data) return;
  const UserData& user = *account->model.data;
  if (gemAmountText && user.wallet) gemAmountText->text = std::to_string(user.wallet->Gem);
  if (userNameText && user.Name) userNameText->text = *user.Name;
}

}  // namespace Sources
