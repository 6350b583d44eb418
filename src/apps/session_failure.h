#pragma once
// What the player is told when a session fails before its result.

#include <optional>
#include <string>

namespace orebound_app {

// `connectFailure`: the connect-failed reason's name when the session never started (none when it
// was lost later); `shutdownMessage`: the launcher's message for the shutdown. Only a connection that
// nothing answered means the session service cannot be reached; a refusal says who refused and why.
std::string SessionFailureText(const std::optional<std::string>& connectFailure, const std::string& shutdownMessage,
                               const std::string& relayAddress);

}  // namespace orebound_app
