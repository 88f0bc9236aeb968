// Peer host names by reverse lookup, with the five most recent successful answers kept.
#pragma once

#include <cstdint>

#include "net/net.h"
#include "server/peer_lookup.h"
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

// The platform's reverse lookup, waiting at most waitMs for it: true and the name as the
// platform gave it, or false when it has none, gave none in time, or could not be asked.
// Tests put a fake in its place.
using PeerLookupFunction = bool (*)(const net::PeerAddress& address, int32_t waitMs, text::ShortText& name);
extern PeerLookupFunction PeerLookup;

// The cache empty again (it starts so): for tests and the fuzz target.
void ClearPeerNameCache();

// The peer's host name (cut to 80), or its address text when it has none, none came
// within waitMs, or the platform's name holds a byte below 0x20 or 0x7F. IPv4 and IPv6
// peers share the table.
text::ShortText ResolvePeerName(const net::PeerAddress& address, int32_t waitMs = PeerLookupBoundMs);
// The same in two steps: the cached name, when there is one (the address text for a peer
// whose lookup failed lately); and what a lookup gave (found and its name, or not) made
// the name logged, and kept when it is a host name.
bool CachedPeerName(const net::PeerAddress& address, text::ShortText& name);
text::ShortText NameFromLookup(const net::PeerAddress& address, bool found, const text::ShortText& name);

}  // namespace server
