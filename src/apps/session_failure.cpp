/*
 * Chooses the failure text by comparing the connect failure's name as a string, so a reason
 * renamed in net::ConnectFailReasonName would fall through to the general refusal at the end;
 * without a name, the shutdown message is returned unchanged.
 */
#include "apps/session_failure.h"

namespace orebound_app {

std::string SessionFailureText(const std::optional<std::string>& connectFailure, const std::string& shutdownMessage,
                               const std::string& relayAddress) {
  if (!connectFailure) return shutdownMessage;
  const std::string& why = *connectFailure;
  if (why == "Timeout") return "cannot reach the session service at " + relayAddress + " (Timeout)";
  if (why == "ServerFull") return "the session is full (" + shutdownMessage + ")";
  if (why == "NoHost") return "no such session (" + shutdownMessage + ")";
  if (why == "IncompatibleVersion") return "the session runs another version (" + shutdownMessage + ")";
  return "the session refused the connection (" + why + ": " + shutdownMessage + ")";
}

}  // namespace orebound_app
