// Peer host names by reverse lookup, with the five most recent successful answers kept.
#pragma once

#include "net/net.h"
#include "text/short_text.h"

namespace server {

constexpr int PeerNameCacheSize = 5;
constexpr int PeerNameCapacity = 80;

struct PeerNameEntry {
  net::PeerAddress address;
  text::BasicShortText<PeerNameCapacity> name;
};

// Entries 0 .. filled-1 are in use, newest first; a hit does not reorder them.
struct PeerNameTable {
  PeerNameEntry entries[PeerNameCacheSize];
  int filled = 0;
};

extern PeerNameTable PeerNameCache;

// The platform's reverse lookup: true and the name as the platform gave it, or false
// when it has none. Tests put a fake in its place.
using PeerLookupFunction = bool (*)(net::IPv4Address address, text::ShortText& name);
extern PeerLookupFunction PeerLookup;
bool PlatformPeerLookup(net::IPv4Address address, text::ShortText& name);
// The same for IPv6 peers.
using PeerLookupIPv6Function = bool (*)(const net::IPv6Address& address, text::ShortText& name);
extern PeerLookupIPv6Function PeerLookupIPv6;
bool PlatformPeerLookupIPv6(const net::IPv6Address& address, text::ShortText& name);

void ClearPeerNameCache();

// The peer's host name (cut to 80), or its address text when it has none or the
// platform's name holds a byte below 0x20 or 0x7F. IPv4 and IPv6 peers share the table.
text::ShortText ResolvePeerName(const net::PeerAddress& address);
text::ShortText ResolvePeerName(net::IPv4Address address);

}  // namespace server
