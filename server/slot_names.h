// Inside the request server: the peer names the connections wait for, from the cache or
// from the bounded lookup's workers, one lookup shared by the connections of one peer.
#pragma once

#include "server/slots.h"
#include "text/short_text.h"

namespace server {

// Called for each connection whose name is known now.
using OnNameCame = void (*)(int index, const text::ShortText& name);

// A new connection's name: from the cache at once, or asked for. With every worker busy,
// `orAddress` makes it the address alone at once (one at a time); otherwise it is asked
// again as workers come free, until its bound.
void AskSlotName(int index, bool orAddress, OnNameCame came);
// A connection no longer waits for its name (written, or its slot given up).
void DropSlotLookup(Slot& slot);
// The answers that came in, each to every connection that waits for it; lookups nobody
// waits for any more are given up, and connections that waited for a worker ask again.
void CollectSlotNames(OnNameCame came);
void GiveUpSlotLookups();

}  // namespace server
