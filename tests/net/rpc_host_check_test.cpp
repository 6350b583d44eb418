/*
 * Exercises the check a host makes before it accepts a client's RPC. Ledger passes MayWrite along
 * with its RPC and records both the words written and the senders asked about, so comparing the
 * copies at each peer shows who ran a call and who checked it. One test sends well-formed calls of
 * which some are refused, the other a call whose arguments do not decode and which must be dropped
 * before the check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/rpc.h"
#include "net_harness.h"

namespace {

using net_testing::Harness;
using net_testing::Peer;

// Each sent word is accepted by the host once at most, and never "bad".
class Ledger : public net::NetComponent {
 public:
  std::vector<std::string> words;
  // Mutable because MayWrite is const and still has to record that it was asked.
  mutable std::vector<int> checkedSenders;  // senders the host's check saw
  net::Rpc<Ledger, std::string> RPC_Write{
      this, &Ledger::Write, "RPC_Write", net::RpcSources::InputAuthority, net::RpcTargets::All, &Ledger::MayWrite};

  void Write(std::string word) { words.push_back(std::move(word)); }
  // The answer depends on the words already written, so a repeat is refused only if the earlier
  // call ran its body before this check.
  bool MayWrite(net::PlayerSlot sender, const std::string& word) const {
    checkedSenders.push_back(sender.id);
    return word != "bad" && std::find(words.begin(), words.end(), word) == words.end();
  }
};

void RegisterLedger(engine::World& world) {
  world.RegisterTemplate("Ledger", [](engine::SceneObject& root, engine::World&) {
    root.AddComponent<net::NetObject>();
    root.AddComponent<Ledger>();
  });
}

// Each peer has its own copy of the object under the same id; the result is null while the peer
// has none.
Ledger* LedgerOf(Peer& peer, net::NetId id) {
  net::NetObject* o = peer.runner->FindObject(id);
  return o ? o->Owner().Get<Ledger>() : nullptr;
}

TEST(RpcHostCheckTest, ARefusedCallNeitherRunsOnTheHostNorReachesOtherClients) {
  Harness net{7, RegisterLedger};
  Peer& host = net.Host();
  Peer& owner = net.Client("owner");
  Peer& other = net.Client("other");
  const net::NetId id = net.Spawn(host, "Ledger", owner.runner->LocalPlayer())->Id();
  // The spawn has to reach both clients before their copies can be looked up.
  net.StepFrames(10);
  Ledger* atHost = LedgerOf(host, id);
  Ledger* atOwner = LedgerOf(owner, id);
  Ledger* atOther = LedgerOf(other, id);
  ASSERT_TRUE(atHost && atOwner && atOther);

  {
    engine::WorldScope scope(*owner.world);
    // At the host "bad" is refused by name, the first "good" is written, the second is found in
    // words and refused, and "last" is written: two accepted, two refused.
    for (const char* word : {"bad", "good", "good", "last"}) atOwner->RPC_Write(word);
  }
  // Calls are ordered: once "last" is everywhere, the refused ones would have arrived before it.
  for (int i = 0; i < 300 && atOther->words.size() < 2; ++i) net.Step();

  const std::vector<std::string> accepted{"good", "last"};
  EXPECT_EQ(atHost->words, accepted);
  EXPECT_EQ(atOther->words, accepted);
  // The sender runs its own calls at once; the check is the host's.
  EXPECT_EQ(atOwner->words, (std::vector<std::string>{"bad", "good", "good", "last"}));
  // Four entries for four words: the host asks about the refused calls as well, and with the id of
  // the player who sent them.
  EXPECT_EQ(atHost->checkedSenders, std::vector<int>(4, owner.runner->LocalPlayer().id));
  EXPECT_TRUE(atOwner->checkedSenders.empty());
  EXPECT_TRUE(atOther->checkedSenders.empty());
  EXPECT_EQ(host.runner->Stats().rpcRefused, 2u);
  EXPECT_TRUE(host.log().Contains(engine::LogLevel::Warning,
                                  "RPC RPC_Write from player " + std::to_string(owner.runner->LocalPlayer().id) +
                                      " dropped: the host refused it for object " + std::to_string(id)));
}

TEST(RpcHostCheckTest, AMalformedCallIsDroppedWithoutAskingTheCheck) {
  Harness net{7, RegisterLedger};
  Peer& host = net.Host();
  Peer& client = net.Client("client");
  const net::NetId id = net.Spawn(host, "Ledger", client.runner->LocalPlayer())->Id();
  net.StepFrames(10);
  Ledger* atHost = LedgerOf(host, id);
  ASSERT_TRUE(atHost && LedgerOf(client, id));

  // A call whose argument is no string is malformed: dropped as such, without asking the check.
  net::wire::Rpc forged;
  // Object, component and method are real ones, so the argument's type is all that is wrong with
  // the message.
  forged.object = id;
  forged.component = static_cast<uint8_t>(atHost->NetIndex());
  forged.method = static_cast<uint8_t>(atHost->RPC_Write.Index());
  net::wire::ArgWriter w;
  w.Int(5);
  forged.args = w.Bytes();
  std::vector<uint8_t> bytes;
  net::wire::Encode(forged, bytes);
  // Taken before sending, so that the loop and the comparison below count from here.
  const auto malformedBefore = host.runner->Stats().malformedDropped;
  {
    engine::WorldScope scope(*client.world);
    client.runner->SendRawForTest(net::Channel::Rpc, bytes);
  }
  for (int i = 0; i < 300 && host.runner->Stats().malformedDropped == malformedBefore; ++i) net.Step();
  EXPECT_EQ(host.runner->Stats().malformedDropped, malformedBefore + 1);
  EXPECT_TRUE(atHost->checkedSenders.empty());
  EXPECT_TRUE(atHost->words.empty());
  // Malformed calls and refused calls are counted apart.
  EXPECT_EQ(host.runner->Stats().rpcRefused, 0u);
}

}  // namespace
