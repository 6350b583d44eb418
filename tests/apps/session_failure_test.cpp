// The player's line for a session that failed before its result.

#include "apps/session_failure.h"

#include <gtest/gtest.h>

namespace {

using orebound_app::SessionFailureText;

TEST(SessionFailureText, OnlyASessionServiceThatNeverAnsweredIsUnreachable) {
  struct Case {
    std::optional<std::string> connectFailure;
    const char* shutdownMessage;
    const char* expected;
  };
  const Case cases[] = {
      {"Timeout", "ConnectionTimeout", "cannot reach the session service at 127.0.0.1:7777 (Timeout)"},
      // Closed once bots took the last seats: at the service, or by the host's refusal.
      {"Refused", "GameClosed", "the session refused the connection (Refused: GameClosed)"},
      {"Refused", "ConnectionRefused", "the session refused the connection (Refused: ConnectionRefused)"},
      {"ServerFull", "GameIsFull", "the session is full (GameIsFull)"},
      {"NoHost", "GameNotFound", "no such session (GameNotFound)"},
      {"IncompatibleVersion", "ProtocolMismatch", "the session runs another version (ProtocolMismatch)"},
      // Lost after it started: the launcher's message as it stands.
      {std::nullopt, "HostLeft", "HostLeft"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionFailureText(c.connectFailure, c.shutdownMessage, "127.0.0.1:7777"), c.expected)
        << c.connectFailure.value_or("-");
}

}  // namespace
