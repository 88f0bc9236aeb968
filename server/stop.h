// The stop: no connection is accepted after it, and what it leaves for the server thread
// to finish. It calls nothing of the program's own stop (run_program.cpp); that calls it.
#pragma once

#include "server/connection.h"

namespace server {

// From the stop: no connection is accepted from now on, and the listening sockets (IPv4
// and IPv6) no longer take any. Connections the system had already completed are still
// served; Shared.connectionsToFinish (server_state.h) says until when.
void StopAccepting();
// For a signal that ends the process: closes the listening sockets, async-signal-safe.
void CloseListeningAtEnd();

// The loop serves what the stop took, as room allows: at most `room` of them moved into
// `into`, their count returned; then, once none is left and every connection is closed,
// the listening sockets are closed and Shared.connectionsToFinish cleared.
int TakeQueuedAtStop(Connection* into, int room);
bool QueuedAtStopLeft();
void CloseListeningAfterStop();

}  // namespace server
