// The peer name table with IPv6 peers: one table of five for both families, the same
// replacement and the same rule for control bytes; each family asks its own lookup.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net.h"
#include "server/peer_names.h"
#include "support/addresses.h"
#include "support/peer_name_table.h"

namespace {

using support::FromMemoryBytes;
using support::IPv6AddressOf;
using support::Str;

// Stands in for both lookups: answers by the peer's address text, records every question
// with its family.
struct FakeResolvers {
  static inline std::map<std::string, std::string> names;
  static inline std::vector<std::string> asked;

  // The question is recorded before the search, so lookups that find no name count in TimesAsked
  // too. On a miss, name is left as it came.
  static bool Answer(const std::string& key, text::ShortText& name) {
    asked.push_back(key);
    auto found = names.find(key);
    if (found == names.end()) return false;
    name.Assign(found->second.data(), found->second.size());
    return true;
  }
  // Defined further down, because it needs Key().
  static bool Lookup(const net::PeerAddress& peer, int32_t, text::ShortText& name);
};

// EXPECT rather than ASSERT, since an ASSERT can't be used in a function that returns a value: a
// text that doesn't parse fails the test, but a peer is still returned.
net::PeerAddress IPv6(const char* text) {
  net::IPv6Address address{};
  EXPECT_EQ(inet_pton(AF_INET6, text, address.bytes), 1) << text;
  return net::IPv6Peer(address);
}

// The key the fake files a peer under.
std::string Key(const net::PeerAddress& peer) {
  return (peer.family == net::Family::IPv6 ? "v6 " : "v4 ") + Str(net::AddressText(peer));
}

bool FakeResolvers::Lookup(const net::PeerAddress& peer, int32_t, text::ShortText& name) {
  return Answer(Key(peer), name);
}

class PeerNamesBothFamilies : public ::testing::Test {
 protected:
  // The name table and the lookup pointer are global to the process, so each test starts with an
  // empty table and puts the fake in place of the lookup it saves.
  void SetUp() override {
    server::ClearPeerNameCache();
    FakeResolvers::names.clear();
    FakeResolvers::asked.clear();
    saved_ = server::PeerLookup;
    server::PeerLookup = FakeResolvers::Lookup;
  }
  // The table is cleared as well, or names given by the fake could answer for peers in a later
  // test.
  void TearDown() override {
    server::PeerLookup = saved_;
    server::ClearPeerNameCache();
  }

  // Registers the name and hands the peer back, so that a peer can be named in the expression that
  // uses it.
  static net::PeerAddress Named(net::PeerAddress peer, const std::string& name) {
    FakeResolvers::names[Key(peer)] = name;
    return peer;
  }
  static int TimesAsked(const net::PeerAddress& peer) {
    int count = 0;
    for (const std::string& key : FakeResolvers::asked) count += key == Key(peer);
    return count;
  }
  static std::vector<std::string> TableNames() { return support::CachedPeerNames(); }

 private:
  server::PeerLookupFunction saved_ = nullptr;
};

TEST_F(PeerNamesBothFamilies, AnIPv6NameIsKeptAndAFailureIsAskedAgainAsItsStandardText) {
  net::PeerAddress named = Named(IPv6("2001:db8::7"), "six.example");
  EXPECT_EQ(Str(server::ResolvePeerName(named)), "six.example");
  EXPECT_EQ(Str(server::ResolvePeerName(named)), "six.example");
  EXPECT_EQ(TimesAsked(named), 1);

  // Typed in the long form on purpose: the fallback text expected below is the shortened one, so
  // it must come from the address bytes.
  net::PeerAddress nameless = IPv6("2001:0db8:0:0:0:0:0:0008");
  EXPECT_EQ(Str(server::ResolvePeerName(nameless)), "2001:db8::8");
  EXPECT_EQ(Str(server::ResolvePeerName(nameless)), "2001:db8::8");
  EXPECT_EQ(TimesAsked(nameless), 2);
  // Only the named peer takes an entry. The failure was not stored, which is why its second
  // resolve asked again.
  EXPECT_EQ(server::PeerNameCache.filled, 1);
}

TEST_F(PeerNamesBothFamilies, MixedPeersShareFiveEntriesOldestDroppedHitsNotRefreshed) {
  const net::PeerAddress peers[] = {
      Named(net::IPv4Peer(FromMemoryBytes(192, 168, 7, 1)), "a4"), Named(IPv6("2001:db8::b"), "b6"),
      Named(net::IPv4Peer(FromMemoryBytes(192, 168, 7, 3)), "c4"), Named(IPv6("2001:db8::d"), "d6"),
      Named(IPv6("fe80::e"), "e6"),
  };
  for (const net::PeerAddress& peer : peers) server::ResolvePeerName(peer);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"e6", "d6", "c4", "b6", "a4"}));
  // These two hits would save a4 and b6 if a hit renewed an entry. Below, f6 still pushes out a4
  // and g4 pushes out b6, so age counts from insertion.
  EXPECT_EQ(Str(server::ResolvePeerName(peers[0])), "a4");  // a hit: no reordering
  EXPECT_EQ(Str(server::ResolvePeerName(peers[1])), "b6");
  EXPECT_EQ(FakeResolvers::asked.size(), 5u);

  server::ResolvePeerName(Named(IPv6("::f"), "f6"));
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"f6", "e6", "d6", "c4", "b6"}));
  server::ResolvePeerName(Named(net::IPv4Peer(FromMemoryBytes(192, 168, 7, 7)), "g4"));
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"g4", "f6", "e6", "d6", "c4"}));
  EXPECT_EQ(Str(server::ResolvePeerName(peers[0])), "a4");
  // Once when the table was filled and once after its entry was dropped; the hit in between asked
  // nothing.
  EXPECT_EQ(TimesAsked(peers[0]), 2);
}

TEST_F(PeerNamesBothFamilies, TheFamiliesNeverAnswerForEachOther) {
  // 127.0.0.1 and the IPv6 address with the same leading bytes (7f00:1::) are two peers.
  const net::IPv4Address loopback = FromMemoryBytes(127, 0, 0, 1);
  net::PeerAddress ipv4 = Named(net::IPv4Peer(loopback), "four");
  net::PeerAddress ipv6 = Named(IPv6("7f00:1::"), "six");
  EXPECT_EQ(Str(server::ResolvePeerName(ipv4)), "four");
  EXPECT_EQ(Str(server::ResolvePeerName(ipv6)), "six");
  EXPECT_EQ(FakeResolvers::asked, (std::vector<std::string>{"v4 127.0.0.1", "v6 7f00:1::"}));

  // The unfilled entries hold zeros: neither 0.0.0.0 nor :: is answered from them.
  server::ClearPeerNameCache();
  EXPECT_EQ(Str(server::ResolvePeerName(IPv6("::"))), "::");
  // Clearing the table leaves the fake's record alone, but "::" was not asked before, so one
  // question shows that the lookup was reached.
  EXPECT_EQ(TimesAsked(IPv6("::")), 1);
}

// fe80::5 on two links are two peers: each is asked for with its zone and kept apart.
TEST_F(PeerNamesBothFamilies, LinkLocalPeersOfTwoZonesAreTwoEntries) {
  const net::IPv6Address address = IPv6AddressOf(IPv6("fe80::5"));
  net::PeerAddress first = Named(net::IPv6Peer(address, 1), "on-one");
  // The zone has to be part of the key text: with equal keys this name would overwrite "on-one",
  // and both peers would be answered "on-other".
  net::PeerAddress second = Named(net::IPv6Peer(address, 999999), "on-other");
  EXPECT_EQ(Str(server::ResolvePeerName(first)), "on-one");
  EXPECT_EQ(Str(server::ResolvePeerName(second)), "on-other");
  EXPECT_EQ(Str(server::ResolvePeerName(first)), "on-one");
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"on-other", "on-one"}));
  EXPECT_EQ(FakeResolvers::asked, (std::vector<std::string>{Key(first), Key(second)}));
}

// The bound a lookup is given reaches the platform; none left means no lookup at all.
TEST_F(PeerNamesBothFamilies, TheLookupIsGivenItsBound) {
  // Static so that the lambda can use it without a capture; a lambda with captures does not
  // convert to a function pointer. TearDown puts the saved lookup back.
  static int32_t givenMs = -1;
  server::PeerLookup = [](const net::PeerAddress&, int32_t waitMs, text::ShortText&) {
    givenMs = waitMs;
    return false;
  };
  const net::PeerAddress peer = IPv6("2001:db8::9");
  EXPECT_EQ(Str(server::ResolvePeerName(peer)), "2001:db8::9");
  EXPECT_EQ(givenMs, server::PeerLookupBoundMs);
  // The failed lookup above left no entry, so the next call can't be a table hit: if the value
  // stays -1, it is the bound of 0 that kept the lookup from running.
  givenMs = -1;
  EXPECT_EQ(Str(server::ResolvePeerName(peer, 0)), "2001:db8::9");
  EXPECT_EQ(givenMs, -1);
}

TEST_F(PeerNamesBothFamilies, AnIPv6NameWithAControlByteCountsAsNoName) {
  // Backspace, escape and DEL (0x7F), the last lying above the printable ASCII range rather than
  // below it.
  for (const char* name : {"host\b\bforged", "ev\x1B[2Jil", "del\x7F"}) {
    SCOPED_TRACE(name);
    server::ClearPeerNameCache();
    net::PeerAddress peer = Named(IPv6("2001:db8::bad"), name);
    EXPECT_EQ(Str(server::ResolvePeerName(peer)), "2001:db8::bad");
    EXPECT_EQ(server::PeerNameCache.filled, 0);
  }
}

// No fixture here: the platform's lookup is called directly, past both the table and the fake.
TEST(PlatformPeerLookup, AgreesWithTheSystemResolverForIPv6Loopback) {
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the call fail when there is no name instead of returning the numeric
  // address. Whether ::1 has a name depends on the host, so the expectation is taken from the
  // system and not fixed.
  const bool expectedFound = getnameinfo(reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback, host,
                                         sizeof host, nullptr, 0, NI_NAMEREQD) == 0;
  net::IPv6Address address{};
  address.bytes[15] = 1;
  text::ShortText name;
  ASSERT_EQ(server::PlatformPeerLookup(net::IPv6Peer(address), server::PeerLookupBoundMs, name), expectedFound);
  if (expectedFound) {
    EXPECT_EQ(Str(name), host);
  }
}

}  // namespace
