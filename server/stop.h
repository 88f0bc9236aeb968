// Inside the request server: what the stop leaves for the server thread to finish.
#pragma once

#include "server/connection.h"

namespace server {

// The connections the stop took from the queues, answered, and the listening sockets
// closed; BusyFlag clears once that is done.
void FinishAfterStop();

// With --parallel the loop serves what the stop took itself, as room allows: at most
// `room` of them moved into `into`, their count returned; then, once none is left and
// every connection is closed, the listening sockets are closed and BusyFlag cleared.
int TakeQueuedAtStop(Connection* into, int room);
bool QueuedAtStopLeft();
void CloseListeningAfterStop();
// The wake of the loop that serves every connection on its own: the stop raises it.
extern net::Wake ParallelLoopWake;

}  // namespace server
