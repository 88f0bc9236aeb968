// Peer host names by reverse lookup, with the five most recent successful answers kept.
#pragma once

#include <cstdint>

#include "net/net.h"
#include "text/short_text.h"

namespace server {

constexpr int PeerNameCacheSize = 5;
constexpr int PeerNameCapacity = 80;
// The longest a lookup holds the server: a resolver that does not answer sooner is not
// waited for (two or three silent name servers take 20 s or more).
constexpr int PeerLookupBoundMs = 3000;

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
bool PlatformPeerLookup(const net::PeerAddress& address, int32_t waitMs, text::ShortText& name);

// What the bounded lookup's workers ask: the system resolver, which may take as long as
// it likes. Tests put a slow fake in its place.
using ResolverLookupFunction = bool (*)(const net::PeerAddress& address, text::ShortText& name);
extern ResolverLookupFunction ResolverLookup;

// The bounded lookup without a wait, for the server that serves many connections at
// once. A question goes to an idle worker (its number; -1 while every worker is busy);
// its answer is taken once it is there, or the question is given up, its late answer
// then dropped. A peer has one lookup at a time: a question for a peer whose lookup is
// still in the resolver, given up or not, gets that lookup's worker again, and a peer
// whose lookup failed or timed out in the last minute gets "not found" at once, without
// the resolver. A worker's answer is taken once: what waits on it is the caller's to
// share. PeerLookupAnswered, when set, is called from the worker each time it has an
// answer or, given up, is idle again.
constexpr int PeerLookupWorkers = 3;
enum class LookupAnswer : uint8_t { Pending, Found, NotFound };
int AskPeerLookup(const net::PeerAddress& address);
LookupAnswer TakePeerLookup(int worker, text::ShortText& name);
void GiveUpPeerLookup(int worker);
extern void (*PeerLookupAnswered)();
// Whether the peer's lookup failed or timed out in the last minute.
bool PeerLookupFailedLately(const net::PeerAddress& address);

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
