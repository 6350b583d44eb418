/*
 * Turns the two reason enums into text for messages and logs. Both functions switch over the enum
 * with no default case, so a compiler with switch warnings on can point out an enumerator left
 * without a name, and values outside the enum fall through to the return after the switch.
 */
#include "net/types.h"

#include <fmt/format.h>

namespace net {

std::string ShutdownReasonName(ShutdownReason reason) {
  switch (reason) {
    case ShutdownReason::Ok: return "Ok";
    case ShutdownReason::Error: return "Error";
    case ShutdownReason::IncompatibleConfiguration: return "IncompatibleConfiguration";
    case ShutdownReason::ServerInRoom: return "ServerInRoom";
    case ShutdownReason::DisconnectedByPluginLogic: return "DisconnectedByPluginLogic";
    case ShutdownReason::GameNotFound: return "GameNotFound";
    case ShutdownReason::GameIsFull: return "GameIsFull";
    case ShutdownReason::ConnectionRefused: return "ConnectionRefused";
    case ShutdownReason::ConnectionTimeout: return "ConnectionTimeout";
    case ShutdownReason::GameClosed: return "GameClosed";
    case ShutdownReason::HostLeft: return "HostLeft";
    case ShutdownReason::InvalidArguments: return "InvalidArguments";
    case ShutdownReason::ProtocolMismatch: return "ProtocolMismatch";
  }
  // Reached for codes with no case, such as the game's own: 100 gives "ShutdownReason(100)". Text
  // built here is why this returns a std::string, while ConnectFailReasonName can return views of
  // literals.
  return fmt::format("ShutdownReason({})", static_cast<int32_t>(reason));
}

std::string_view ConnectFailReasonName(ConnectFailReason reason) {
  switch (reason) {
    case ConnectFailReason::None: return "None";
    case ConnectFailReason::Refused: return "Refused";
    case ConnectFailReason::Timeout: return "Timeout";
    case ConnectFailReason::ServerFull: return "ServerFull";
    case ConnectFailReason::IncompatibleVersion: return "IncompatibleVersion";
    case ConnectFailReason::NoHost: return "NoHost";
  }
  return "Unknown";
}

}  // namespace net
