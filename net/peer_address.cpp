// Peer addresses of either family: plain byte copies, the same on every platform.
#include <cstring>

#include "net/net.h"

namespace net {

// Builds, compares and prints peer addresses held as raw bytes in network order. An IPv4 address
// fills the first four bytes, where IPv4Of and IPv4Text read it without checking the family.
// PeerOfIPv6Socket chooses between the two builders, so a client has one form whichever socket
// took it.
PeerAddress IPv4Peer(IPv4Address address) {
  PeerAddress peer;
  peer.family = Family::IPv4;
  std::memcpy(peer.bytes, &address, sizeof address);
  return peer;
}

PeerAddress IPv6Peer(const IPv6Address& address, uint32_t zone) {
  PeerAddress peer;
  peer.family = Family::IPv6;
  std::memcpy(peer.bytes, address.bytes, sizeof address.bytes);
  peer.zone = zone;
  return peer;
}

PeerAddress PeerOfIPv6Socket(const IPv6Address& address, uint32_t zone) {
  // The last four bytes after this prefix are the IPv4 address; the zone is dropped with the
  // prefix.
  static constexpr uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(address.bytes, MappedPrefix, sizeof MappedPrefix) != 0) return IPv6Peer(address, zone);
  IPv4Address mapped;
  std::memcpy(&mapped, address.bytes + sizeof MappedPrefix, sizeof mapped);
  return IPv4Peer(mapped);
}

IPv4Address IPv4Of(const PeerAddress& peer) {
  IPv4Address address;
  std::memcpy(&address, peer.bytes, sizeof address);
  return address;
}

// By hand: inet_ntop writes it through sprintf, for every connection.
text::ShortText IPv4Text(const PeerAddress& address) {
  // Four numbers of three digits and three dots make 15 at most; the length is passed on, so no
  // NUL is written.
  char text[16];
  size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text[length++] = '.';
    const unsigned value = address.bytes[i];
    if (value >= 100) text[length++] = static_cast<char>('0' + value / 100);
    // Tests the whole value, not the digit, so 105 keeps its middle zero.
    if (value >= 10) text[length++] = static_cast<char>('0' + value / 10 % 10);
    text[length++] = static_cast<char>('0' + value % 10);
  }
  return text::ShortText(text, length);
}

bool SamePeer(const PeerAddress& a, const PeerAddress& b) {
  return a.family == b.family && a.zone == b.zone && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

PeerAddress SourceOf(const PeerAddress& peer) {
  const bool linkLocal = peer.bytes[0] == 0xFE && (peer.bytes[1] & 0xC0) == 0x80;
  if (peer.family != Family::IPv6 || linkLocal) return peer;
  PeerAddress network = peer;
  // Clears the interface half, so peers in one /64 compare equal; the zone stays.
  std::memset(network.bytes + 8, 0, 8);
  return network;
}

}  // namespace net
