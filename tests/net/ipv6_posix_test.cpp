// The socket layer's IPv6 side: peer addresses of both families, their text, the IPv6
// listening socket beside an IPv4 one on the same port, and waiting on both.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/net.h"
#include "support/addresses.h"
#include "support/tcp_client.h"

namespace {

using support::FromMemoryBytes;
using support::IPv6AddressOf;
using support::Str;

net::PeerAddress IPv6FromText(const char* text) {
  net::IPv6Address address{};
  EXPECT_EQ(inet_pton(AF_INET6, text, address.bytes), 1) << text;
  return net::IPv6Peer(address);
}

TEST(PeerAddressText, IsTheStandardFormForIPv6AndDottedForIPv4) {
  struct Case {
    const char* written;
    const char* standard;
  };
  const Case cases[] = {
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0007", "2001:db8::7"},  // lower case, no leading zeros
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},                // of equal runs, the first
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},             // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},                      // the longest run
      {"fe80::1:2", "fe80::1:2"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},  // the longest
  };
  for (const Case& c : cases) EXPECT_EQ(Str(net::AddressText(IPv6FromText(c.written))), c.standard);
  EXPECT_EQ(Str(net::AddressText(net::IPv4Peer(FromMemoryBytes(127, 0, 0, 1)))), "127.0.0.1");
  EXPECT_EQ(Str(net::AddressText(net::IPv4Peer(0))), "0.0.0.0");
  EXPECT_EQ(Str(net::AddressText(net::IPv4Peer(FromMemoryBytes(255, 100, 9, 205)))), "255.100.9.205");
}

// A link-local peer keeps its zone, in RFC 4007's form: the interface's name, or its
// number when no interface has it.
TEST(PeerAddressText, ALinkLocalPeerShowsItsZone) {
  const unsigned loopback = if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  net::IPv6Address address = IPv6AddressOf(IPv6FromText("fe80::5"));
  EXPECT_EQ(Str(net::AddressText(net::IPv6Peer(address, loopback))), "fe80::5%lo");
  EXPECT_EQ(Str(net::AddressText(net::IPv6Peer(address, 999999))), "fe80::5%999999");
  EXPECT_EQ(Str(net::AddressText(net::IPv6Peer(address))), "fe80::5");
  EXPECT_FALSE(net::SamePeer(net::IPv6Peer(address, loopback), net::IPv6Peer(address, 999999)));
  EXPECT_TRUE(net::SamePeer(net::IPv6Peer(address, loopback), net::IPv6Peer(address, loopback)));
}

TEST(PeerAddress, IsEqualOnlyInFamilyAndEveryByte) {
  const net::IPv4Address loopback = FromMemoryBytes(127, 0, 0, 1);
  EXPECT_TRUE(net::SamePeer(net::IPv4Peer(loopback), net::IPv4Peer(loopback)));
  EXPECT_EQ(net::IPv4Of(net::IPv4Peer(loopback)), loopback);
  // The same leading bytes in the other family are another peer.
  net::IPv6Address sameBytes{};
  std::memcpy(sameBytes.bytes, &loopback, sizeof loopback);
  EXPECT_FALSE(net::SamePeer(net::IPv4Peer(loopback), net::IPv6Peer(sameBytes)));
  EXPECT_FALSE(net::SamePeer(IPv6FromText("::1"), IPv6FromText("::2")));
  EXPECT_FALSE(net::SamePeer(IPv6FromText("2001:db8::1"), IPv6FromText("2002:db8::1")));
  EXPECT_TRUE(net::SamePeer(IPv6FromText("::1"), IPv6FromText("0::0:1")));
}

// An IPv4 listener on every local address with a port the system picks.
struct IPv4Listener {
  net::Socket socket = net::InvalidSocket;
  uint16_t port = 0;
  IPv4Listener() {
    if (net::OpenListeningSocket(net::Family::IPv4, 0, 5, socket).result == net::ListenResult::Listening)
      port = net::LocalPort(socket);
  }
  ~IPv4Listener() { net::NetClose(socket); }
};

class IPv6Socket : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6 on [::1]";
    ASSERT_NE(ipv4.port, 0);
  }
  void TearDown() override {
    if (net::IsValidSocket(ipv6)) net::NetClose(ipv6);
  }
  IPv4Listener ipv4;
  net::Socket ipv6 = net::InvalidSocket;
};

TEST_F(IPv6Socket, BindsBesideIPv4OnTheSamePortAndTakesIPv6PeersOnly) {
  ASSERT_EQ(net::OpenListeningSocket(net::Family::IPv6, ipv4.port, 5, ipv6).result, net::ListenResult::Listening);
  EXPECT_EQ(net::LocalPort(ipv6), ipv4.port);
  const net::Socket both[] = {ipv4.socket, ipv6};
  EXPECT_EQ(net::WaitAnyReadable(both, 2, 0), 0u);

  support::TcpClient overIPv6, overIPv4;
  ASSERT_TRUE(overIPv6.ConnectIPv6(ipv4.port));
  EXPECT_EQ(net::WaitAnyReadable(both, 2, 2000), 2u);  // only the IPv6 socket
  ASSERT_TRUE(overIPv4.Connect(ipv4.port));
  EXPECT_EQ(net::WaitAnyReadable(both, 2, 2000), 3u);

  net::PeerAddress peer;
  net::Socket served = net::AcceptPeer(ipv6, peer);
  ASSERT_TRUE(net::IsValidSocket(served));
  EXPECT_EQ(peer.family, net::Family::IPv6);
  EXPECT_EQ(Str(net::AddressText(peer)), "::1");
  net::NetClose(served);
  served = net::AcceptPeer(ipv4.socket, peer);
  ASSERT_TRUE(net::IsValidSocket(served));
  EXPECT_EQ(peer.family, net::Family::IPv4);
  EXPECT_EQ(Str(net::AddressText(peer)), "127.0.0.1");
  net::NetClose(served);
}

TEST_F(IPv6Socket, FailsWhileAnotherSocketHoldsThePortOnIPv6) {
  support::PortHolder holder(ipv4.port, support::HoldFamily::IPv6Only);
  ASSERT_TRUE(holder.Holding());
  EXPECT_EQ(net::OpenListeningSocket(net::Family::IPv6, ipv4.port, 5, ipv6).result, net::ListenResult::Failed);
  EXPECT_FALSE(net::IsValidSocket(ipv6));
  holder.Release();
  EXPECT_EQ(net::OpenListeningSocket(net::Family::IPv6, ipv4.port, 5, ipv6).result, net::ListenResult::Listening);
}

TEST(WaitAnyReadable, LeavesInvalidSocketsOutAndTimesOut) {
  IPv4Listener ipv4;
  ASSERT_NE(ipv4.port, 0);
  const net::Socket sockets[] = {net::InvalidSocket, ipv4.socket};
  EXPECT_EQ(net::WaitAnyReadable(sockets, 2, 50), 0u);
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(ipv4.port));
  EXPECT_EQ(net::WaitAnyReadable(sockets, 2, 2000), 2u);
}

}  // namespace
