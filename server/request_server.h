// The request server as the rest of the program sees it: started in steps before the
// console's other threads, served on a thread of its own, stopped from the stop. It
// calls nothing of the program's own start-up and stop (run_program.cpp); they call it.
#pragma once

#include <atomic>

#include "server/peer_names.h"

namespace server {

constexpr int ReceiveTimeoutMs = 5000;
constexpr int RequestPauseMs = 200;
constexpr int BindRetryMs = 10000;
// After the answer the sending side is shut and what the client still sends is read and
// dropped, this much for at most this long, before the close: a connection closed with
// bytes unread is reset, and a reset can reach the client before it has read the answer.
constexpr int CloseDrainMs = 500;
constexpr int CloseDrainBytes = 4096;
// Connections the system had completed when the stop came, every listening socket
// together: they are finished after the one in progress.
constexpr int QueuedAtStopLimit = 16;
// The stop waits for the connection in progress, a whole one: lookup, pause, receive
// time-out and the close. Then for the queued ones, whose lookups share one bound: one
// that has sent nothing when its turn comes is closed at once, the others take the pause
// and the close. With room for a busy machine.
constexpr int InProgressAtStopMs = PeerLookupBoundMs + RequestPauseMs + ReceiveTimeoutMs + CloseDrainMs;
constexpr int QueuedAtStopMs = PeerLookupBoundMs + QueuedAtStopLimit * (RequestPauseMs + CloseDrainMs);
constexpr int ShutdownMarginMs = 1800;
constexpr int ShutdownWaitLimitMs = InProgressAtStopMs + QueuedAtStopMs + ShutdownMarginMs;
// Everything the stop does ends within this: its lines never wait for the terminal, and
// putting the terminal back waits a quarter of a second at most.
constexpr int StopBoundMs = ShutdownWaitLimitMs + 1000;
// The service unit's TimeoutStopSec (35 s) must stay above it, with room: systemd would
// kill a stop the program means to finish.
static_assert(StopBoundMs <= 28000);

// With --parallel: this many connections at once (fewer when the descriptor limit leaves
// less room, or the platform's wait takes fewer), in storage set aside at start that
// costs nothing until used, and a listen queue to match; a client that has sent nothing
// within the longer time-out is closed without an answer, and costs the others nothing
// meanwhile.
constexpr int WaitedBesideConnections = 9;  // eight listening sockets and the wake
constexpr int ParallelConnections = net::WaitSetCapacity - WaitedBesideConnections >= 4096
                                        ? 4096
                                        : net::WaitSetCapacity - WaitedBesideConnections;
constexpr int ParallelListenBacklog = ParallelConnections;
constexpr int ParallelReceiveTimeoutMs = 30000;
// Descriptors kept for everything beside the connections: the standard ones, listening
// sockets, the wake and the wait, the resolver's sockets and files.
constexpr int DescriptorsBesideConnections = 64;

constexpr int FailureExitCode = 1;

// The first steps, taken while the process has one thread, so that every thread started
// later has no privilege: argument 1 read, the network started, the first attempt at the
// listening sockets (a port below 1024 needs root), the reply file held, and root given
// up. Nothing is written yet: ServeRequests writes what came of it. Without arguments,
// or with one that asks for the usage text, it does nothing.
void PrepareToServe(int argumentCount, char** arguments);
// Whether PrepareToServe left no privilege behind; nothing is read with root's rights.
bool RootGivenUp();
// The server thread's body; it never returns while the process runs on.
void ServeRequests();
// For a signal that ends the process: closes the listening sockets, async-signal-safe.
void CloseListeningAtEnd();
// From the stop: no connection is accepted from now on, and the listening sockets (IPv4
// and IPv6) no longer take any. Connections the system had already completed are still
// served; Shared.connectionsToFinish (server_state.h) says until when.
void StopAccepting();

}  // namespace server
