// Inside the request server: what the stop leaves for the server thread to finish.
#pragma once

#include "server/connection.h"

namespace server {

// The loop serves what the stop took, as room allows: at most `room` of them moved into
// `into`, their count returned; then, once none is left and every connection is closed,
// the listening sockets are closed and Shared.connectionsToFinish cleared.
int TakeQueuedAtStop(Connection* into, int room);
bool QueuedAtStopLeft();
void CloseListeningAfterStop();

}  // namespace server
