#pragma once
// Whether this peer's play may run ahead of the wall clock.

namespace net {
class SessionRunner;
}

namespace Sources::Network {

// True while a match is in play here (started, not ended) and no other person's time depends on it:
// a single-player match, or a hosted one that is closed to joins with no remote player in it (its
// other seats are bots). A client, a session still open to joins, or one a remote player is in keeps
// real time.
bool PlaysAheadOfWallClock(const net::SessionRunner* runner);

}  // namespace Sources::Network
