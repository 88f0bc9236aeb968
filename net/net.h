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

// 0 when the interface is ready, -1 when it is not; never the platform's own code.
int32_t NetStartup();
int32_t NetClose(Socket socket);
// Always calls setsockopt, with 1 or 0.
int32_t SetReuseAddress(Socket socket, bool on);
// Dotted decimal text of the four bytes in memory order.
text::ShortText AddressText(IPv4Address address);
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
int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags);
int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags);
// 1 when something can be received (or the peer has closed), 0 after timeoutMs (-1: no limit).
int32_t WaitReadable(Socket socket, int32_t timeoutMs);

}  // namespace net
