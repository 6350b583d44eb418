// The relay core against peers that speak the relay protocol by hand: refusals, limits and whatever
// nonsense a peer can send.

#include "relay/relay_server.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/log.h"
#include "net/loopback_transport.h"
#include "net/relay_wire.h"

namespace {

namespace rw = net::relay_wire;
using Bytes = std::vector<uint8_t>;
using net::ShutdownReason;

template <class M>
Bytes Encoded(const M& m) {
  Bytes out;
  rw::Encode(m, out);
  return out;
}

engine::LogOptions QuietLog() {
  engine::LogOptions o;
  o.name = "relay";
  o.console = false;
  return o;
}

// One connection to the relay, driven by the test.
struct RawPeer {
  std::unique_ptr<net::LoopbackTransport> transport;
  net::ConnectionId connection = 0;
  bool connected = false;
  bool disconnected = false;
  std::vector<Bytes> received;
  rw::PeerId id = 0;

  void Send(const Bytes& bytes, net::Channel channel = net::Channel::Control) {
    transport->Send(connection, channel, bytes);
  }
  // Drains all pending events into flags and `received`. Nothing arrives at the test side unless
  // this is called, which Run does once a step.
  void Pump() {
    transport->Service();
    net::TransportEvent ev;
    while (transport->Poll(ev)) {
      if (ev.kind == net::TransportEvent::Kind::Connected) connected = true;
      if (ev.kind == net::TransportEvent::Kind::Disconnected) disconnected = true;
      if (ev.kind == net::TransportEvent::Kind::Data) received.push_back(ev.data);
    }
  }
  // The newest received message of type M.
  template <class M>
  std::optional<M> Last() const {
    // Searches backwards and skips whatever does not decode as M, so an old message is still found
    // when newer ones are of other types. A test that expects no new message has to clear
    // `received` first.
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      M m;
      if (rw::Decode(*it, m) == net::wire::DecodeError::None) return m;
    }
    return std::nullopt;
  }
};

class RelayServerTest : public ::testing::Test {
 protected:
  // The network takes the clock in the initialiser list, so `clock` must stay declared before
  // `network`. The listener has to be listening before the server is built on it and before a peer
  // connects.
  explicit RelayServerTest(relay::RelaySettings settings = {}) : network(5, clock), log(QuietLog()) {
    listener = network.CreateTransport("relay");
    EXPECT_TRUE(listener->Listen("relay"));
    server = std::make_unique<relay::RelayServer>(*listener, log, clock, settings);
  }

  RawPeer& Connect() {
    // Peers are held by pointer, so the references handed out survive later connections. The size
    // is read after the insertion, so the first transport is named "peer1".
    auto& p = *peers.emplace_back(std::make_unique<RawPeer>());
    p.transport = network.CreateTransport("peer" + std::to_string(peers.size()));
    p.connection = p.transport->Connect("relay");
    Run(0.1);
    return p;
  }
  // Connects and completes the handshake. The relay's id for the peer is kept because forwards and
  // kicks are addressed by it; it stays 0 if no Ready came.
  RawPeer& Ready() {
    RawPeer& p = Connect();
    p.Send(Encoded(rw::Handshake{}));
    Run(0.1);
    auto ready = p.Last<rw::Ready>();
    EXPECT_TRUE(ready.has_value());
    if (ready) p.id = ready->id;
    return p;
  }
  // Advances in steps of 10 ms, so Run(0.01) is exactly one step. Peers are pumped before the
  // server is serviced, so what the server sends in one step is picked up by a peer in a later
  // one.
  void Run(double seconds) {
    for (double t = 0; t < seconds; t += 0.01) {
      clock->Advance(0.01);
      for (auto& p : peers) p->Pump();
      server->Service();
    }
  }
  // A host and a member of session "cave" that exchange a payload each way.
  std::pair<RawPeer*, RawPeer*> Session(const std::string& name = "cave") {
    RawPeer& host = Ready();
    host.Send(Encoded(rw::Host{name, {}, 2, true, true}));
    // Ready also runs the clock, which gives the relay time to handle the host's request before
    // the join is sent.
    RawPeer& member = Ready();
    member.Send(Encoded(rw::Join{name}));
    Run(0.1);
    EXPECT_TRUE(member.Last<rw::Joined>().has_value());
    return {&host, &member};
  }
  // Whether a payload from `from` reaches `to` through the relay now.
  bool Carries(RawPeer& from, RawPeer& to, uint8_t marker) {
    // The marker goes into the payload so that a forward left over from an earlier call is not
    // taken for this one. Use a new marker for each check between the same peers.
    from.Send(Encoded(rw::Forward{to.id, {marker, 1, 2}}), net::Channel::Rpc);
    Run(0.1);
    auto f = to.Last<rw::Forwarded>();
    return f && f->source == from.id && f->payload == Bytes{marker, 1, 2};
  }

  // Members are destroyed from the last to the first: peers, then the server, then the listener
  // and log it was given, then the network and clock.
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  net::LoopbackNetwork network;
  engine::Log log;
  std::unique_ptr<net::LoopbackTransport> listener;
  std::unique_ptr<relay::RelayServer> server;
  std::vector<std::unique_ptr<RawPeer>> peers;
};

TEST_F(RelayServerTest, TheHandshakeComesFirstAndMustBeOurs) {
  struct Case {
    const char* name;
    Bytes first;
    bool refused;  // answered with a refusal (else dropped without a word)
  };
  const Case cases[] = {
      {"a request before the handshake", Encoded(rw::Join{"cave"}), false},
      {"garbage", Bytes{0xDE, 0xAD, 0xBE, 0xEF}, false},
      {"another magic", Encoded(rw::Handshake{0x12345678, rw::kProtocolVersion}), false},
      {"a truncated handshake", Bytes{1, 'O', 'B'}, false},
      {"another version", Encoded(rw::Handshake{rw::kMagic, rw::kProtocolVersion + 1}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer& p = Connect();
    ASSERT_TRUE(p.connected);
    p.Send(c.first);
    // Long enough for a refusal and the disconnect after it to arrive.
    Run(0.5);
    EXPECT_TRUE(p.disconnected);
    EXPECT_FALSE(p.Last<rw::Ready>().has_value());
    auto refused = p.Last<rw::Refused>();
    EXPECT_EQ(refused.has_value(), c.refused);
    if (refused) {
      EXPECT_EQ(refused->reason, static_cast<int32_t>(ShutdownReason::ProtocolMismatch));
      EXPECT_NE(refused->text.find("protocol"), std::string::npos);
    }
  }
  // Four of the five cases count as malformed. The one with another version is well formed, so it
  // is answered with a refusal and not counted.
  EXPECT_EQ(server->Stats().malformedDropped, 4u);
  EXPECT_EQ(server->Stats().peers, 0u);
}

TEST_F(RelayServerTest, APeerSilentInTheHandshakeIsDropped) {
  RawPeer& p = Connect();
  // Connect has already run 0.1 s, so the peer is still connected after about 4.1 s of silence and
  // gone by about 5.6 s; the timeout has to lie between them.
  Run(4.0);
  EXPECT_FALSE(p.disconnected);
  Run(1.5);
  EXPECT_TRUE(p.disconnected);
  EXPECT_EQ(server->Stats().handshakeTimeouts, 1u);
}

TEST_F(RelayServerTest, MalformedMessagesAreDroppedAndCountedWhileASessionCarriesOn) {
  auto [host, member] = Session();
  ASSERT_TRUE(Carries(*host, *member, 1));
  RawPeer& abuser = Ready();
  // The abuser hosts a session of its own, so its bad host-only messages come from a peer that
  // really is a host.
  abuser.Send(Encoded(rw::Host{"den", {}, 2, true, true}));
  Run(0.1);
  // A forward whose length says more than any payload may be.
  const Bytes oversized{static_cast<uint8_t>(rw::MessageType::Forward), 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F};
  Bytes truncatedHost = Encoded(rw::Host{"den", {{"a", 1}}, 2, true, true});
  // Cuts the end off an otherwise valid message, so decoding starts well and fails only when the
  // bytes run out.
  truncatedHost.resize(truncatedHost.size() - 2);
  const Bytes nonsense[] = {
      {},
      {0},
      {200, 1, 2, 3},
      truncatedHost,
      oversized,
      Encoded(rw::Ready{5}),                                                  // a relay-to-peer message
      {static_cast<uint8_t>(rw::MessageType::UpdateSession)},                 // truncated
      {static_cast<uint8_t>(rw::MessageType::Kick), 0, 0, 0, 0, 1, 0, 0, 0},  // peer 0
  };
  for (const Bytes& b : nonsense) abuser.Send(b);
  // A session request off the control channel.
  abuser.Send(Encoded(rw::JoinLobby{}), net::Channel::Rpc);
  Run(0.2);
  // Eight messages from the list and one on the wrong channel make nine, each counted once.
  EXPECT_EQ(server->Stats().malformedDropped, std::size(nonsense) + 1);
  // Nine bad messages are tolerated; the next test shows that a longer run of them is not.
  EXPECT_FALSE(abuser.disconnected);
  // Nothing reached the session; it still carries traffic both ways.
  EXPECT_FALSE(host->Last<rw::Refused>().has_value());
  EXPECT_TRUE(Carries(*host, *member, 2));
  EXPECT_TRUE(Carries(*member, *host, 3));
  // "cave" and the abuser's own "den" are both still listed.
  EXPECT_EQ(server->Sessions().size(), 2u);
}

TEST_F(RelayServerTest, APeerThatKeepsSendingNonsenseIsDisconnected) {
  auto [host, member] = Session();
  RawPeer& abuser = Ready();
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(99);
  for (int i = 0; i < 40; ++i) {
    // Lengths run from 1 to 40, so there is always a first byte to overwrite below.
    Bytes b(1 + random() % 40);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    b[0] = static_cast<uint8_t>(rw::MessageType::Host);  // a known type, so the body is read
    abuser.Send(b);
  }
  Run(0.5);
  EXPECT_TRUE(abuser.disconnected);
  EXPECT_EQ(server->Stats().peersDisconnectedForAbuse, 1u);
  // At least 31 of the 40 must be counted. The slack allows for bodies that happen to decode and
  // for messages not handled before the disconnect.
  EXPECT_GT(server->Stats().malformedDropped, 30u);
  EXPECT_TRUE(Carries(*host, *member, 4));
  // The warnings are rate-limited: far fewer lines than dropped messages.
  size_t warnings = 0;
  for (const auto& line : log.Lines()) warnings += line.level == engine::LogLevel::Warning ? 1 : 0;
  EXPECT_LT(warnings, 5u);
}

TEST_F(RelayServerTest, APeerReachesOnlyItsOwnSession) {
  auto [host, member] = Session("cave");
  auto [otherHost, otherMember] = Session("den");
  RawPeer& loner = Ready();
  struct Case {
    const char* name;
    RawPeer* from;
    RawPeer* to;
  };
  const Case cases[] = {
      {"host to another session's member", host, otherMember},
      {"host to another host", host, otherHost},
      {"member to another session's host", member, otherHost},
      {"member to a member of another session", member, otherMember},
      {"a peer in no session", &loner, host},
      {"to itself", host, host},
  };
  // Taken before the cases so that the check below shows none of them was relayed.
  const uint64_t relayed = server->Stats().messagesRelayed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Last looks through all that was received, so older messages are cleared to make the absence
    // below mean something.
    c.to->received.clear();
    c.from->Send(Encoded(rw::Forward{c.to->id, {7}}));
    Run(0.05);
    EXPECT_FALSE(c.to->Last<rw::Forwarded>().has_value());
  }
  // A forward to a relay id nobody has.
  host->Send(Encoded(rw::Forward{999, {7}}));
  Run(0.05);
  // Six cases and the unknown id make seven refusals.
  EXPECT_EQ(server->Stats().forwardsRefused, std::size(cases) + 1);
  EXPECT_EQ(server->Stats().messagesRelayed, relayed);
  // Only a host kicks, and only its own members.
  member->Send(Encoded(rw::Kick{host->id, 1}));
  host->Send(Encoded(rw::Kick{otherMember->id, 1}));
  Run(0.1);
  EXPECT_FALSE(otherMember->Last<rw::SessionEnded>().has_value());
  EXPECT_TRUE(Carries(*otherHost, *otherMember, 5));
}

TEST_F(RelayServerTest, AKickEndsTheMembershipAfterWhatWasForwardedBeforeIt) {
  auto [host, member] = Session();
  host->Send(Encoded(rw::Forward{member->id, {42}}));
  // Sent without running the clock in between, so the relay has both messages to handle and must
  // keep their order.
  host->Send(Encoded(rw::Kick{member->id, static_cast<int32_t>(ShutdownReason::ConnectionRefused)}));
  Run(0.1);
  ASSERT_GE(member->received.size(), 2u);
  rw::Forwarded f;
  rw::SessionEnded ended;
  // The last two messages are checked by position, not with Last, because their order is what is
  // tested: the payload first, then the end of the session.
  ASSERT_EQ(rw::Decode(member->received[member->received.size() - 2], f), net::wire::DecodeError::None);
  ASSERT_EQ(rw::Decode(member->received.back(), ended), net::wire::DecodeError::None);
  EXPECT_EQ(ended.reason, static_cast<int32_t>(ShutdownReason::ConnectionRefused));
  // Only the host is left in the count.
  EXPECT_EQ(server->Sessions().at(0).playerCount, 1);
  // The host asked for the kick itself and gets no PeerLeft for it.
  EXPECT_FALSE(host->Last<rw::PeerLeft>().has_value());
}

class RelayLimitsTest : public RelayServerTest {
 protected:
  // Static because its result is passed to the base constructor, before the derived part of the
  // object exists.
  static relay::RelaySettings Small() {
    relay::RelaySettings s;
    s.maxSessions = 1;
    s.maxPeers = 3;
    return s;
  }
  RelayLimitsTest() : RelayServerTest(Small()) {}
};

TEST_F(RelayLimitsTest, AFullServiceSaysSo) {
  RawPeer& a = Ready();
  // Hosting without a name makes the relay choose one, which is checked below by its "session-"
  // prefix.
  a.Send(Encoded(rw::Host{std::nullopt, {}, 2, true, true}));
  RawPeer& b = Ready();
  // No session is called "other", so this would have to host one, and the limit of one session is
  // already used up.
  b.Send(Encoded(rw::HostOrJoin{"other", {}, 2}));
  Run(0.1);
  ASSERT_TRUE(a.Last<rw::Hosting>().has_value());
  // rfind with position 0 only matches at the start, so a result of 0 means the name has the
  // prefix.
  EXPECT_EQ(a.Last<rw::Hosting>()->session.name.rfind("session-", 0), 0u);
  auto failed = b.Last<rw::JoinFailed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->reason, static_cast<int32_t>(ShutdownReason::ConnectionRefused));
  EXPECT_EQ(failed->text, "the session service is full");

  // The third peer fills maxPeers, so the next one is refused at its handshake.
  Ready();
  // Sends the handshake by hand, because Ready() expects to be accepted.
  RawPeer& d = Connect();
  d.Send(Encoded(rw::Handshake{}));
  Run(0.2);
  auto refused = d.Last<rw::Refused>();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, "the session service is full");
  EXPECT_TRUE(d.disconnected);
}

// A flood from one peer is dropped over its limits and then the peer with it; a session playing at
// game rates beside it loses nothing.
TEST_F(RelayServerTest, APeerFloodingOverItsRateLimitsIsDroppedWhileASessionPlaysOn) {
  RawPeer& host = Ready();
  // Room for eight, because the last flooder joins this session beside the member.
  host.Send(Encoded(rw::Host{"cave", {}, 8, true, true}));
  RawPeer& member = Ready();
  member.Send(Encoded(rw::Join{"cave"}));
  Run(0.1);
  struct Case {
    const char* name;
    rw::Host hosts;  // what the flooder hosts first (a forward flooder joins "cave" instead)
    Bytes message;
    int perStep;  // messages every 10 ms
  };
  const Case cases[] = {
      {"visibility toggles", rw::Host{"den", {}, 2, true, true}, Encoded(rw::UpdateSession{true, false}), 1},
      {"lobby joins", rw::Host{"pit", {}, 2, true, true}, Encoded(rw::JoinLobby{}), 2},
      {"forwards to the host", {}, Encoded(rw::Forward{host.id, Bytes(200, 1)}), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer& flooder = Ready();
    // The forward case has no session name, so its flooder joins "cave" and becomes able to reach
    // the host.
    flooder.Send(c.hosts.name ? Encoded(c.hosts) : Encoded(rw::Join{"cave"}));
    Run(0.1);
    // The counter runs on across cases, so each one compares with its own starting value.
    const uint64_t dropped = server->Stats().overLimitDropped;
    host.received.clear();
    member.received.clear();
    // The session's own traffic meanwhile: state every 10 ms each way, a remote call every 20 ms.
    int steps = 0;
    // Gives the relay at most 600 steps, 6 s of manual time, to throw the flooder out. The number
    // of steps really taken is needed for the count below.
    for (; steps < 600 && !flooder.disconnected; ++steps) {
      // At one step every 10 ms this makes 100 toggles, 200 lobby joins or 3000 forwards a second.
      for (int i = 0; i < c.perStep; ++i) flooder.Send(c.message);
      host.Send(Encoded(rw::Forward{member.id, Bytes(900, 2)}), net::Channel::State);
      member.Send(Encoded(rw::Forward{host.id, Bytes(60, 3)}), net::Channel::State);
      if (steps % 2 == 0) {
        host.Send(Encoded(rw::Forward{member.id, Bytes(40, 4)}), net::Channel::Rpc);
        member.Send(Encoded(rw::Forward{host.id, Bytes(40, 4)}), net::Channel::Rpc);
      }
      Run(0.01);
    }
    // Lets traffic from the last step arrive before it is counted.
    Run(0.1);
    EXPECT_TRUE(flooder.disconnected);
    EXPECT_GT(server->Stats().overLimitDropped, dropped);
    auto forwardedFrom = [](const RawPeer& to, rw::PeerId source) {
      size_t n = 0;
      for (const Bytes& b : to.received) {
        rw::Forwarded f;
        // Filtering by source keeps out forwards from the flooder, some of which may reach the
        // host before the limit bites.
        n += rw::Decode(b, f) == net::wire::DecodeError::None && f.source == source;
      }
      return n;
    };
    // One state message a step and one remote call on even steps: 5 steps give 5 + 3 = 8, the
    // calls falling on steps 0, 2 and 4.
    const size_t expected = static_cast<size_t>(steps + (steps + 1) / 2);
    EXPECT_EQ(forwardedFrom(member, host.id), expected);
    EXPECT_EQ(forwardedFrom(host, member.id), expected);
  }
  EXPECT_EQ(server->Stats().peersDisconnectedForAbuse, std::size(cases));
  EXPECT_TRUE(Carries(host, member, 9));
}

// The lobby hears of a changing list at most every 0.25 s, only what changed, and nothing when a
// change was undone before it was due.
TEST_F(RelayServerTest, TheLobbyHearsOnlyChangesAndAtMostFourTimesASecond) {
  std::vector<RawPeer*> hosts;
  for (int i = 0; i < 40; ++i) {
    RawPeer& h = Ready();
    // Names run from "session-100" to "session-139", all of one length, so their text order is
    // their number order.
    h.Send(Encoded(rw::Host{"session-" + std::to_string(100 + i), {{"map", i}}, 2, true, true}));
    hosts.push_back(&h);
  }
  // `keeper` keeps all it hears, to check the list it builds from it; the others count bytes.
  RawPeer& keeper = Ready();
  keeper.Send(Encoded(rw::JoinLobby{}));
  std::vector<RawPeer*> lobby;
  for (int i = 0; i < 20; ++i) {
    RawPeer& p = Ready();
    p.Send(Encoded(rw::JoinLobby{}));
    lobby.push_back(&p);
  }
  Run(0.5);
  rw::SessionList first;
  // Nothing has changed since the last peer joined the lobby, so its newest message must still be
  // the full list of 40 sessions.
  ASSERT_EQ(rw::Decode(lobby.back()->received.back(), first), net::wire::DecodeError::None);
  ASSERT_EQ(first.sessions.size(), hosts.size());

  auto bytesToLobby = [&] {
    size_t n = 0;
    for (RawPeer* p : lobby)
      for (const Bytes& b : p->received) n += b.size();
    return n;
  };
  for (RawPeer* p : lobby) p->received.clear();
  // One host toggles its visibility every frame for a second: 120 bytes of requests.
  for (int step = 0; step < 100; ++step) {
    // Even steps hide the session and odd ones show it. The last step is 99, so it ends visible,
    // as it began.
    hosts[7]->Send(Encoded(rw::UpdateSession{true, step % 2 == 1}));
    Run(0.01);
  }
  Run(0.3);
  for (RawPeer* p : lobby) {
    // One second at 0.25 s an update allows four, plus one for a change that falls due in the
    // extra 0.3 s.
    EXPECT_LE(p->received.size(), 5u);
    for (const Bytes& b : p->received) {
      rw::SessionListUpdate u;
      ASSERT_EQ(rw::Decode(b, u), net::wire::DecodeError::None);
      // Hiding the session puts it in `removed` and showing it puts it in `changed`, never both in
      // one update.
      EXPECT_EQ(u.removed.size() + u.changed.size(), 1u);
    }
  }
  // Each update names one session: far less than the whole list to each member.
  EXPECT_LT(bytesToLobby(), lobby.size() * 5 * 100);

  // Toggled off and on again within one interval: nothing to tell.
  Run(1.0);
  // The second before this lets any update still due go out, so it cannot be counted against the
  // next check.
  for (RawPeer* p : lobby) p->received.clear();
  // Both requests go out before the clock moves again, so they fall within the same interval.
  hosts[3]->Send(Encoded(rw::UpdateSession{true, false}));
  hosts[3]->Send(Encoded(rw::UpdateSession{true, true}));
  Run(1.0);
  EXPECT_EQ(bytesToLobby(), 0u);

  // What the lobby holds after updates is the list as it is.
  hosts[5]->Send(Encoded(rw::LeaveSession{}));
  // Closed but still visible, so it stays in the lobby's list with a changed `open` flag.
  hosts[9]->Send(Encoded(rw::UpdateSession{false, true}));
  RawPeer& late = Ready();
  // Created last but first by name, so the comparison at the end also checks the order of the
  // relay's own list.
  late.Send(Encoded(rw::Host{"session-000", {}, 3, true, true}));
  Run(0.5);
  std::map<std::string, net::wire::SessionHeader> held;
  // Replays everything the keeper received since it joined, which works only because its messages
  // are never cleared. A full list replaces what is held; an update is applied on top of it.
  for (const Bytes& b : keeper.received) {
    rw::SessionList list;
    rw::SessionListUpdate u;
    if (rw::Decode(b, list) == net::wire::DecodeError::None) {
      held.clear();
      for (const auto& s : list.sessions) held[s.name] = s;
    } else if (rw::Decode(b, u) == net::wire::DecodeError::None) {
      for (const auto& name : u.removed) held.erase(name);
      for (const auto& s : u.changed) held[s.name] = s;
    }
  }
  // Puts the compared fields into one readable line: the closed session becomes "session-109 1/2
  // visible".
  auto describe = [](const net::wire::SessionHeader& s) {
    return s.name + " " + std::to_string(s.playerCount) + "/" + std::to_string(s.maxPlayers) + (s.open ? " open" : "") +
           (s.visible ? " visible" : "");
  };
  std::vector<std::string> heard, listed;
  // The map iterates in name order, so the vectors are equal only if the server lists its sessions
  // by name too.
  for (auto& [name, s] : held) heard.push_back(describe(s));
  for (const auto& s : server->Sessions())
    if (s.visible) listed.push_back(describe(s));
  EXPECT_EQ(heard, listed);
}

}  // namespace
