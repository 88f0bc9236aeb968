// A peer's address as the socket calls take it: the same on every platform that has
// sockaddr_in6 (POSIX, Windows Sockets 2), whose headers the build names.
#pragma once

#ifndef RELMARK_NET_SOCKET_HEADERS
#error "the build names the socket headers of the platform: net/socket_headers_<platform>.h"
#endif
#include RELMARK_NET_SOCKET_HEADERS

#include <cstring>

#include "net/net.h"

namespace net {

// `address` on `port` (host order) into `out`; the length the calls are given. An
// address of all zeros is every local address of the family.
inline int SocketAddressOf(const PeerAddress& address, uint16_t port, sockaddr_storage& out) {
  out = {};
  if (address.family == Family::IPv6) {
    auto& six = reinterpret_cast<sockaddr_in6&>(out);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(port);
    std::memcpy(&six.sin6_addr, address.bytes, sizeof six.sin6_addr);
    six.sin6_scope_id = address.zone;
    return sizeof six;
  }
  auto& four = reinterpret_cast<sockaddr_in&>(out);
  four.sin_family = AF_INET;
  four.sin_port = htons(port);
  std::memcpy(&four.sin_addr, address.bytes, sizeof four.sin_addr);
  return sizeof four;
}

// The peer of an address that accept gave: an IPv4-mapped one as IPv4.
inline PeerAddress PeerOfSocketAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    const auto& from = reinterpret_cast<const sockaddr_in6&>(address);
    IPv6Address bytes;
    std::memcpy(bytes.bytes, &from.sin6_addr, sizeof bytes.bytes);
    return PeerOfIPv6Socket(bytes, from.sin6_scope_id);
  }
  return IPv4Peer(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
}

}  // namespace net
