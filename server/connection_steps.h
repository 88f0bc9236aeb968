// Inside the request server: the connections stepped through their machine, and what it
// says done, for the loop that waits on them all.
#pragma once

#include <cstdint>

#include "server/connection.h"
#include "server/slots.h"
#include "text/short_text.h"

namespace server {

// Over the loop's state (Loop and Slots in server_state.h), on the server thread.

// A connection's step for what the wait saw (nothing but the time, or its socket
// readable), what it says done.
void StepSlot(int index, bool readable);
// The peer's name came for a connection.
void NameCame(int index, const text::ShortText& name);
// Every connection whose time has come, and the next such time.
void StepDue();
// Every connection once, as the stop begins.
void StepAll();
// A slot for a new connection: a free one, else one whose socket is closed (its lines are
// written now, with the address alone), else, in parallel, room made; -1 when none.
int SlotForNew();
// Whether SlotForNew would find a slot.
bool HasRoom();
// In parallel, room made from the peer that holds the most sockets; false when none does.
bool MakeRoom();
// A new connection in a slot from SlotForNew, its name to be known by nameEndsAtMs.
void Place(int index, const Connection& connection, int64_t nameEndsAtMs, bool takenAtStop);

}  // namespace server
