// Inside the request server: the connections served at once, in a table set aside at
// start, and the choice of the one closed when room must be made.
#pragma once

#include <cstdint>

#include "net/net.h"
#include "server/connection_machine.h"

namespace server {

// All zero when free, so that the table starts in zero pages that stay untouched until
// connections reach them.
struct Slot {
  ConnectionState state;
  uint8_t lookup = 0;  // 1 + the lookup worker its name waits for; 0: none
  bool waited = false;  // in the wait, from the end of its pause on
  net::Socket socket{};
  int64_t acceptedAtMs = 0;
  net::PeerAddress peer;
};

// The table itself and its counts are the loop's state (Slots and Loop in
// server_state.h): every slot from Loop.slotsEnd on has never been used.

// One at a time, a single slot; in parallel as many as the table and the descriptor
// limit allow. The descriptors that limit allows, or -1 when it is none.
void SizeSlots(bool parallel, int64_t descriptorLimit);
// A free slot, taken: its index, or -1 when every slot is in use or closed.
int TakeFreeSlot();
// A slot given back once it is free.
void GiveBackSlot(int index);
// The closed slot that has waited longest for its lines, or -1.
int OldestClosedSlot();
// The connection to close when room must be made: of the source (net::SourceOf) that
// holds the most connections past their pause, one answered and draining, or else the
// one that has waited longest for its request; -1 when there is none (all are in their
// pause).
int RoomCandidate();

}  // namespace server
