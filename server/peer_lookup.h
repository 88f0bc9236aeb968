// The bounded reverse lookup: the system resolver asked on worker threads, so that the
// server waits only as long as it chooses.
#pragma once

#include <cstdint>

#include "net/net.h"
#include "text/short_text.h"

namespace server {

// The longest a lookup holds the server: a resolver that does not answer sooner is not
// waited for (two or three silent name servers take 20 s or more).
constexpr int PeerLookupBoundMs = 3000;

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

// The platform's reverse lookup through the workers, waiting at most waitMs for it (the
// peer name cache's own, PeerLookup in peer_names.h).
bool PlatformPeerLookup(const net::PeerAddress& address, int32_t waitMs, text::ShortText& name);

}  // namespace server
