// Inside the request server: what both connection loops do alike between their clients.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server {

// How long a wait for clients may last: until the next attempt at a held port or the
// watchdog's next ping, whichever comes first, or without limit (-1).
int32_t WaitLimitMs();

// Of the listening sockets with a client waiting (bit i: Shared.listening[i]), the one whose
// turn it is: they take turns.
size_t SlotToServe(uint32_t ready);

// After an accept that failed, with net::LastingAcceptFailure's reason (nullptr: none
// that lasts): the line is written when a lasting failure (no descriptors or buffers
// left) begins. Outside the listening lock: the line may wait for the console.
void NoteAcceptFailure(const char* lasting);
// An accept that succeeded: a lasting failure after it has its line again.
void NoteAcceptSucceeded();

}  // namespace server
