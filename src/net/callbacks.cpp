/*
 * Formats a session as display text, such as "Arena (3/8)".
 */
#include "net/callbacks.h"

#include <fmt/format.h>

namespace net {

std::string SessionInfo::ToString() const { return fmt::format("{} ({}/{})", name, playerCount, maxPlayers); }

}  // namespace net
