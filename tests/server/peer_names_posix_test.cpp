// The peer name cache: which addresses reach the platform, what the table keeps and in
// which order, and how names are cut.
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net.h"
#include "support/addresses.h"
#include "support/peer_name_table.h"
#include "server/peer_names.h"

namespace {

using support::FromMemoryBytes;
using support::Str;

// Takes the same way in as a connection: the table first, then on a miss whatever
// server::PeerLookup points to, which is FakeResolver::Lookup inside the fixture.
text::ShortText Resolve(net::IPv4Address address) { return server::ResolvePeerName(net::IPv4Peer(address)); }

// Stands in for the platform: answers from `names`, counts every question.
struct FakeResolver {
  // Static because Lookup is a static function with no object to hold state. Both containers
  // therefore outlive a test, and SetUp must empty them.
  static inline std::map<net::IPv4Address, std::string> names;
  static inline std::vector<net::IPv4Address> asked;

  // The question is recorded before the search, so failed lookups count too. An unknown address
  // returns false and leaves `name` untouched. The unnamed argument is the time bound, which has
  // no use here as the answer is immediate.
  static bool Lookup(const net::PeerAddress& peer, int32_t, text::ShortText& name) {
    const net::IPv4Address address = net::IPv4Of(peer);
    asked.push_back(address);
    auto found = names.find(address);
    if (found == names.end()) return false;
    // The explicit size carries a nul inside the name across, where a plain C string would end at
    // it.
    name.Assign(found->second.data(), found->second.size());
    return true;
  }
  static int TimesAsked(net::IPv4Address address) {
    int count = 0;
    for (net::IPv4Address a : asked) count += a == address;
    return count;
  }
};

class PeerNames : public ::testing::Test {
 protected:
  // The table and the lookup pointer are globals. Without the clearing, a name left by an earlier
  // test could answer and the counts of questions would be wrong.
  void SetUp() override {
    server::ClearPeerNameCache();
    FakeResolver::names.clear();
    FakeResolver::asked.clear();
    saved_ = server::PeerLookup;
    server::PeerLookup = FakeResolver::Lookup;
  }
  void TearDown() override {
    // Put back so that nothing run later in this process asks the fake, and the table is then
    // emptied of the fake's names.
    server::PeerLookup = saved_;
    server::ClearPeerNameCache();
  }

  // Six resolvable addresses A .. F with names "host-a" .. "host-f".
  static net::IPv4Address Host(char letter) {
    // The letter's code is the last byte: 'A' is 65, giving 192.168.7.65. Each call also registers
    // the name again, overwriting one a test has changed.
    net::IPv4Address address = FromMemoryBytes(192, 168, 7, static_cast<uint8_t>(letter));
    FakeResolver::names[address] = std::string("host-") + static_cast<char>(letter - 'A' + 'a');
    return address;
  }

  // Newest entry first, the order in which the expected lists below are written.
  static std::vector<std::string> TableNames() { return support::CachedPeerNames(); }

 private:
  server::PeerLookupFunction saved_ = nullptr;
};

TEST_F(PeerNames, ASecondConnectionFromOneAddressIsAnsweredFromTheTable) {
  net::IPv4Address a = Host('A');
  EXPECT_EQ(Str(Resolve(a)), "host-a");
  FakeResolver::names[a] = "renamed";  // a cached name is kept even when the platform changes
  EXPECT_EQ(Str(Resolve(a)), "host-a");
  EXPECT_EQ(FakeResolver::TimesAsked(a), 1);
}

TEST_F(PeerNames, SixAddressesDropTheOldest) {
  for (char letter = 'A'; letter <= 'F'; ++letter) Resolve(Host(letter));
  // The table holds five names, so storing host-f pushes out host-a.
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"host-f", "host-e", "host-d", "host-c", "host-b"}));
  EXPECT_EQ(FakeResolver::asked.size(), 6u);

  net::IPv4Address a = Host('A');
  EXPECT_EQ(Str(Resolve(a)), "host-a");
  // Once at the first fill and once after being dropped. Storing it again pushes out host-b, now
  // the oldest.
  EXPECT_EQ(FakeResolver::TimesAsked(a), 2);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"host-a", "host-f", "host-e", "host-d", "host-c"}));
}

TEST_F(PeerNames, AHitDoesNotRefreshItsEntry) {
  for (char letter = 'A'; letter <= 'E'; ++letter) Resolve(Host(letter));
  std::vector<std::string> before = TableNames();
  EXPECT_EQ(Str(Resolve(Host('A'))), "host-a");
  EXPECT_EQ(TableNames(), before);
  EXPECT_EQ(FakeResolver::asked.size(), 5u);

  Resolve(Host('F'));
  // Had the hit moved host-a to the front, host-b would have been dropped here instead.
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"host-f", "host-e", "host-d", "host-c", "host-b"}));
  Resolve(Host('A'));
  EXPECT_EQ(FakeResolver::TimesAsked(Host('A')), 2);
}

TEST_F(PeerNames, NamesAreCutTo80) {
  struct Case {
    uint8_t lastByte;
    size_t length;
  };
  // 80 just fits and 81 loses one character. The last bytes differ, so each case misses the table
  // although it isn't cleared in between.
  for (Case c : {Case{1, 100}, Case{2, 300}, Case{3, 80}, Case{4, 81}}) {
    SCOPED_TRACE(c.length);
    net::IPv4Address address = FromMemoryBytes(10, 1, 1, c.lastByte);
    std::string name;
    // A repeating alphabet instead of one letter, so that shifted text shows up as well as a wrong
    // length: the last character kept, at index 79, is 'b' (79 % 26 = 1).
    for (size_t i = 0; i < c.length; ++i) name += static_cast<char>('a' + i % 26);
    FakeResolver::names[address] = name;
    std::string first80 = name.substr(0, 80);
    EXPECT_EQ(Str(Resolve(address)), first80);
    // The newest entry sits at index 0, so this is the name just stored.
    EXPECT_EQ(Str(server::PeerNameCache.entries[0].name), first80);
    EXPECT_EQ(Str(Resolve(address)), first80);  // the cached copy
    EXPECT_EQ(FakeResolver::TimesAsked(address), 1);
  }
}

TEST_F(PeerNames, AnEmptyNameIsCachedAndReturnedEmpty) {
  net::IPv4Address address = FromMemoryBytes(10, 9, 9, 9);
  // The lookup succeeds with no text, unlike an address missing from `names`, where it fails and
  // the dotted address is used.
  FakeResolver::names[address] = "";
  text::ShortText name = Resolve(address);
  EXPECT_TRUE(name.Empty());
  EXPECT_FALSE(name == net::AddressText(net::IPv4Peer(address)));  // the server then logs " []"
  EXPECT_TRUE(Resolve(address).Empty());
  EXPECT_EQ(FakeResolver::TimesAsked(address), 1);
  EXPECT_EQ(server::PeerNameCache.filled, 1);
}

TEST_F(PeerNames, AFailedLookupGivesTheDottedAddressAndIsNotRemembered) {
  net::IPv4Address address = FromMemoryBytes(10, 0, 0, 1);
  EXPECT_EQ(Str(Resolve(address)), "10.0.0.1");
  EXPECT_EQ(server::PeerNameCache.filled, 0);
  EXPECT_EQ(Str(Resolve(address)), "10.0.0.1");
  EXPECT_EQ(FakeResolver::TimesAsked(address), 2);
}

TEST_F(PeerNames, AFailureLeavesTheFullTableAlone) {
  for (char letter = 'A'; letter <= 'E'; ++letter) Resolve(Host(letter));
  std::vector<std::string> before = TableNames();
  Resolve(FromMemoryBytes(10, 0, 0, 1));
  // A failed lookup stores nothing, so it must not push out an entry either.
  EXPECT_EQ(TableNames(), before);
}

TEST_F(PeerNames, AddressZeroRightAfterStartUpGoesToThePlatform) {
  // The unfilled entries hold address 0 and must not answer for it.
  EXPECT_EQ(Str(Resolve(0)), "0.0.0.0");
  EXPECT_EQ(FakeResolver::TimesAsked(0), 1);

  FakeResolver::names[0] = "zero-host";
  EXPECT_EQ(Str(Resolve(0)), "zero-host");
  EXPECT_EQ(Str(Resolve(0)), "zero-host");
  // The first call failed and was not remembered, the second asked again and stored the name, and
  // the third came from the table.
  EXPECT_EQ(FakeResolver::TimesAsked(0), 2);
}

// A name that holds a control byte (below 0x20, or DEL) is no host name: it could move
// the cursor over the log or ring the bell. It counts as no name, and is not kept.
TEST_F(PeerNames, ANameWithAControlByteCountsAsNoName) {
  struct Case {
    const char* what;
    std::string name;
    bool kept;
  };
  // The nul case needs its length of 5, or the literal would end after "ab". In the case of 90
  // letters the control byte is at index 90, so the whole name must be judged before it is cut to
  // 80.
  const Case cases[] = {
      {"backspaces", "host\b\b\b\b\b\b\b\bforged", false},
      {"bell", "ring\x07", false},
      {"escape sequence", "ev\x1B[2Jil", false},
      {"start of heading", "\x01", false},
      {"unit separator", "a\x1F", false},
      {"delete", "del\x7F", false},
      {"nul inside", std::string("ab\0cd", 5), false},
      {"line feed", "a\nb", false},
      {"control byte past the 80 kept", std::string(90, 'a') + "\x08", false},
      {"blank, tilde and bytes above 127", "a b~\x80\xFA\xFF", true},
  };
  uint8_t last = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so that `filled` can only be 0 or 1 below.
    server::ClearPeerNameCache();
    net::IPv4Address address = FromMemoryBytes(10, 2, 2, last++);
    FakeResolver::names[address] = c.name;
    const std::string expected = c.kept ? c.name : Str(net::AddressText(net::IPv4Peer(address)));
    EXPECT_EQ(Str(Resolve(address)), expected);
    EXPECT_EQ(server::PeerNameCache.filled, c.kept ? 1 : 0);
    EXPECT_EQ(Str(Resolve(address)), expected);
    // A kept name answers the second call from the table; a rejected one is asked for again.
    EXPECT_EQ(FakeResolver::TimesAsked(address), c.kept ? 1 : 2);
  }
}

TEST_F(PeerNames, ClearingEmptiesTheTable) {
  net::IPv4Address a = Host('A');
  Resolve(a);
  server::ClearPeerNameCache();
  EXPECT_EQ(server::PeerNameCache.filled, 0);
  Resolve(a);
  EXPECT_EQ(FakeResolver::TimesAsked(a), 2);
}

// Runs without the fixture and calls the platform lookup directly, so its result depends on the
// host's own name configuration. Where loopback has no name, only the agreement on failure is
// checked.
TEST(PlatformPeerLookup, AgreesWithTheSystemResolverForLoopback) {
  net::IPv4Address loopback = htonl(INADDR_LOOPBACK);
  hostent* entry = gethostbyaddr(&loopback, 4, AF_INET);
  // Copied at once, because gethostbyaddr returns static storage that a later lookup may
  // overwrite. Afterwards `entry` is only compared with null.
  std::string expected = entry != nullptr && entry->h_name != nullptr ? entry->h_name : "";
  text::ShortText name;
  bool found = server::PlatformPeerLookup(net::IPv4Peer(loopback), server::PeerLookupBoundMs, name);
  ASSERT_EQ(found, entry != nullptr);
  if (found) {
    EXPECT_EQ(Str(name), expected);
    EXPECT_FALSE(name.Empty());
  }
}

}  // namespace
