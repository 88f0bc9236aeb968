// Test helpers for addresses and texts: an IPv4 address from its bytes in memory order,
// an IPv6 peer from its groups, an IPv6 address from a peer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "net/net.h"
#include "text/short_text.h"

namespace support {

inline std::string Str(const text::ShortText& text) { return std::string(text.View()); }

inline net::IPv4Address FromMemoryBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  net::IPv4Address address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// An IPv6 peer from its eight groups, as written: {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}.
inline net::PeerAddress IPv6PeerOfGroups(const uint16_t (&groups)[8], uint32_t zone = 0) {
  net::IPv6Address address;
  for (int i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
  }
  return net::IPv6Peer(address, zone);
}

// The IPv6 address of a peer, as an IPv6 socket address holds it.
inline net::IPv6Address IPv6AddressOf(const net::PeerAddress& peer) {
  net::IPv6Address address;
  std::memcpy(address.bytes, peer.bytes, sizeof address.bytes);
  return address;
}

}  // namespace support
