// Where a peer's connections count as coming from: an IPv4 address alone, an IPv6 /64
// network as one, but link-local peers each on their own. The same on every build (Win32
// under wine).
#include <gtest/gtest.h>

#include "net/net.h"
#include "support/addresses.h"

namespace {

using support::IPv6PeerOfGroups;

net::PeerAddress V4(uint8_t last) { return net::IPv4Peer(support::FromMemoryBytes(192, 0, 2, last)); }

TEST(SourceOf, AnIPv6NetworkCountsOnceAndEveryOtherPeerAlone) {
  const struct {
    const char* what;
    net::PeerAddress a, b;
    bool sameSource;
  } cases[] = {
      {"one IPv4 address", V4(1), V4(1), true},
      {"two IPv4 addresses", V4(1), V4(2), false},
      {"two hosts of one /64", IPv6PeerOfGroups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}),
       IPv6PeerOfGroups({0x2001, 0xdb8, 0, 0, 0xffff, 0xffff, 0xffff, 0xfffe}), true},
      {"neighbouring /64s", IPv6PeerOfGroups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}),
       IPv6PeerOfGroups({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), false},
      {"two link-local hosts", IPv6PeerOfGroups({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 2),
       IPv6PeerOfGroups({0xfe80, 0, 0, 0, 0, 0, 0, 2}, 2), false},
      {"one link-local host", IPv6PeerOfGroups({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 2),
       IPv6PeerOfGroups({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 2), true},
      {"one link-local address on two links", IPv6PeerOfGroups({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 2),
       IPv6PeerOfGroups({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3), false},
      {"IPv4 beside IPv6 of the same bytes", V4(1), IPv6PeerOfGroups({0xc000, 0x0201, 0, 0, 0, 0, 0, 0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(net::SamePeer(net::SourceOf(c.a), net::SourceOf(c.b)), c.sameSource);
  }
}

}  // namespace
