// The request server's program-wide state (who writes what: server_state.h).
#include "server/server_state.h"

namespace server {

constinit CommandLine Command;
constinit Prepared FirstSteps;
constinit SharedWithStop Shared;
Connection QueuedAtStop[ParallelQueuedAtStopLimit];
constinit LoopState Loop;
Slot Slots[ParallelConnections];

}  // namespace server
