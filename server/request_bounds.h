// The request server's bounds: its time-outs, the pause, the drain before a close, the
// connections served at once, and what the stop waits for, summed into the bound of the
// whole stop.
#pragma once

#include "net/net.h"
#include "server/peer_lookup.h"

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

}  // namespace server
