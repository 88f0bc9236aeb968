// The socket layer: the few operations that differ by platform, three small conversions,
// and the socket calls the server makes, each with the arguments it passes.
#pragma once

#include <cstdint>

#include "text/short_text.h"

// The platform's socket handle type, from the header the build names for the platform.
#ifndef RELMARK_NET_TYPES_HEADER
#error "the build names the socket types header of the platform: net/net_types_<platform>.h"
#endif
#include RELMARK_NET_TYPES_HEADER

namespace net {

// The one test of a handle from CreateSocket or AcceptConnection: its width and sign
// differ by platform.
inline bool IsValidSocket(Socket socket) { return socket != InvalidSocket; }
// An IPv4 address as it stands in the record's address field: network order, one unit.
using IPv4Address = uint32_t;

constexpr int32_t FamilyIPv4 = 2;
constexpr int32_t TypeStream = 1;

// The 16-byte IPv4 socket address record.
struct SocketAddress {
  uint16_t family;
  uint16_t port;  // network byte order
  IPv4Address address;
  uint8_t zero[8];
};
static_assert(sizeof(SocketAddress) == 16);

// An IPv6 address: its 16 bytes in network order.
struct IPv6Address {
  uint8_t bytes[16];
};

enum class Family : uint8_t { IPv4, IPv6 };

// A peer of either family. An IPv4 address stands in the first four bytes, the rest zero,
// so that two peers are equal exactly when family and bytes are.
struct PeerAddress {
  Family family = Family::IPv4;
  uint8_t bytes[16] = {};
};

PeerAddress IPv4Peer(IPv4Address address);
PeerAddress IPv6Peer(const IPv6Address& address);
// The peer an IPv6 socket reports: an IPv4 client of a socket that takes both families
// comes as ::ffff:a.b.c.d and is an IPv4 peer, so that it is logged and cached as one.
PeerAddress PeerOfIPv6Socket(const IPv6Address& address);
IPv4Address IPv4Of(const PeerAddress& peer);
IPv6Address IPv6Of(const PeerAddress& peer);
bool SamePeer(const PeerAddress& a, const PeerAddress& b);

// 0 when the interface is ready, -1 when it is not; never the platform's own code.
int32_t NetStartup();
int32_t NetClose(Socket socket);
// Always calls setsockopt, with 1 or 0.
int32_t SetReuseAddress(Socket socket, bool on);
// Dotted decimal text of the four bytes in memory order.
text::ShortText AddressText(IPv4Address address);
// Dotted decimal for IPv4; for IPv6 the standard text (lower case, leading zeros dropped,
// the longest run of zero groups as ::).
text::ShortText AddressText(const PeerAddress& address);
uint16_t SwapBytes16(uint16_t value);
// The port as the record's port field holds it, on a host of any byte order.
uint16_t PortField(uint16_t port);

Socket CreateSocket(int32_t family, int32_t type, int32_t protocol);
int32_t BindSocket(Socket socket, const SocketAddress& local, int32_t length);
int32_t ListenSocket(Socket socket, int32_t backlog);
// Accept on this socket then gives -1 at once instead of waiting when no client is queued.
int32_t SetNonBlocking(Socket socket);
// The listening socket takes no connection any more (connects are refused) and wakes
// whoever waits on it; it stays open until it is closed.
int32_t StopListening(Socket socket);
Socket AcceptConnection(Socket socket, SocketAddress& peer, int32_t& length);
// Accept on a listening socket of either family; the peer's address when it succeeds.
Socket AcceptPeer(Socket socket, PeerAddress& peer);
int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags);
int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags);
// 1 when something can be received (or the peer has closed), 0 after timeoutMs (-1: no limit).
int32_t WaitReadable(Socket socket, int32_t timeoutMs);
// The same over several sockets (invalid ones are left out): bit i set when sockets[i]
// is readable; 0 after timeoutMs.
uint32_t WaitAnyReadable(const Socket* sockets, int32_t count, int32_t timeoutMs);
// The port a bound socket has, in host order; 0 when it cannot be told.
uint16_t LocalPort(Socket socket);

// The IPv6 listening socket, where the platform has IPv6.
enum class IPv6Bind {
  Bound,        // bound to the port on every local IPv6 address, for IPv6 alone
  Unavailable,  // this host or this platform has no IPv6
  Failed,       // IPv6 is there but the port cannot be bound (another program holds it)
};
// A new stream socket for IPv6 only, address reuse on, bound to port on "::"; it is
// closed again unless the result is Bound.
IPv6Bind BindIPv6Socket(uint16_t port, Socket& bound);

}  // namespace net
