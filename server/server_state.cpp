// The request server's program-wide state (who writes what: server_state.h).
#include "server/server_state.h"

#include "system/reserved.h"

namespace server {

constinit CommandLine Command;
constinit Prepared FirstSteps;
constinit SharedWithStop Shared;
Connection* const QueuedAtStop = sys::ReserveZeroed<Connection>(ParallelQueuedAtStopLimit);
constinit LoopState Loop;
Slot* const Slots = sys::ReserveZeroed<Slot>(ParallelConnections);

}  // namespace server
