// The stop: no connection is accepted after it, connects are refused, and the
// connections the system had already completed are still answered.
#include "server/stop.h"

#include "server/arguments.h"
#include "server/connection.h"
#include "server/listening.h"
#include "server/request_server.h"

namespace server {

net::Wake LoopWake;

namespace {

// Linux queues one connection more than the backlog; the rest is room.
constexpr int QueuedAtStopPerSocket = ListenBacklog + 3;
constexpr int ParallelQueuedAtStopPerSocket = ParallelListenBacklog + 3;
// Served in parallel, the two families' queues whole.
constexpr int ParallelQueuedAtStopLimit = OwnCount * ParallelQueuedAtStopPerSocket;
static_assert(ParallelQueuedAtStopLimit >= QueuedAtStopLimit);

// Clients the system had connected when the stop came: connected, so they are answered.
Connection QueuedAtStop[ParallelQueuedAtStopLimit];
int QueuedAtStopCount = 0;
int QueuedAtStopTaken = 0;  // by the loop that serves in parallel

}  // namespace

// A handshake still under way between the last accept here and the shutdown (on
// loopback a matter of microseconds) is reset: the system offers no way to refuse new
// clients while it completes those begun.
void StopAccepting() {
  std::lock_guard<sys::Lock> lock(ListeningLock);
  StopBegun = true;
  const int perSocket = ServingInParallel ? ParallelQueuedAtStopPerSocket : QueuedAtStopPerSocket;
  const int limit = ServingInParallel ? ParallelQueuedAtStopLimit : QueuedAtStopLimit;
  for (net::Socket listening : Listening) {
    if (!net::IsValidSocket(listening)) continue;
    for (int taken = 0; taken < perSocket && QueuedAtStopCount < limit; ++taken) {
      Connection queued = AcceptQueued(listening);
      if (!net::IsValidSocket(queued.socket)) break;
      QueuedAtStop[QueuedAtStopCount++] = queued;
    }
    // A passed socket is the manager's as well, and it listens on for the next start.
    if (!ServingPassed() || !net::IsValidSocket(net::Passed.wakeWriter)) net::StopListening(listening);
  }
  if (ServingPassed()) net::WakeServer();
  if (net::IsValidSocket(LoopWake.writer)) net::RaiseWake(LoopWake);
  if (QueuedAtStopCount > 0) BusyFlag.store(true, std::memory_order_release);
}

int TakeQueuedAtStop(Connection* into, int room) {
  std::lock_guard<sys::Lock> lock(ListeningLock);
  int moved = 0;
  while (moved < room && QueuedAtStopTaken < QueuedAtStopCount) into[moved++] = QueuedAtStop[QueuedAtStopTaken++];
  return moved;
}

bool QueuedAtStopLeft() {
  std::lock_guard<sys::Lock> lock(ListeningLock);
  return QueuedAtStopTaken < QueuedAtStopCount;
}

void CloseListeningAfterStop() {
  for (std::atomic<net::Socket>& listening : ListeningAtEnd) listening.store(net::InvalidSocket);
  for (net::Socket listening : Listening)
    if (net::IsValidSocket(listening)) net::NetClose(listening);
  BusyFlag.store(false, std::memory_order_release);
}

void CloseListeningAtEnd() {
  // Closed, not shut: a passed socket's other copy stays systemd's, listening for the
  // next start. Only the server thread takes such a signal when it is sent, so no accept
  // of its own is under way meanwhile.
  for (std::atomic<net::Socket>& listening : ListeningAtEnd) {
    const net::Socket socket = listening.exchange(net::InvalidSocket, std::memory_order_acq_rel);
    if (net::IsValidSocket(socket)) net::NetClose(socket);
  }
}

}  // namespace server
