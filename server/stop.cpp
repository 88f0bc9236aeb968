// The stop: no connection is accepted after it, connects are refused, and the
// connections the system had already completed are still answered.
#include "server/stop.h"

#include "server/connection.h"
#include "server/listening.h"
#include "server/request_bounds.h"
#include "server/server_state.h"

namespace server {

// A handshake still under way between the last accept here and the shutdown (on
// loopback a matter of microseconds) is reset: the system offers no way to refuse new
// clients while it completes those begun.
void StopAccepting() {
  std::lock_guard<sys::Lock> lock(Shared.lock);
  Shared.stopBegun = true;
  const int perSocket = Command.servingInParallel ? ParallelQueuedAtStopPerSocket : QueuedAtStopPerSocket;
  const int limit = Command.servingInParallel ? ParallelQueuedAtStopLimit : QueuedAtStopLimit;
  for (net::Socket listening : Shared.listening) {
    if (!net::IsValidSocket(listening)) continue;
    for (int taken = 0; taken < perSocket && Shared.queuedAtStopCount < limit; ++taken) {
      Connection queued = AcceptQueued(listening);
      if (!net::IsValidSocket(queued.socket)) break;
      QueuedAtStop[Shared.queuedAtStopCount++] = queued;
    }
    // A passed socket is the manager's as well, and it listens on for the next start.
    if (!ServingPassed() || !net::IsValidSocket(net::Passed.wakeWriter)) net::StopListening(listening);
  }
  if (ServingPassed()) net::WakeServer();
  if (net::IsValidSocket(Shared.loopWake.writer)) net::RaiseWake(Shared.loopWake);
  if (Shared.queuedAtStopCount > 0) Shared.connectionsToFinish.store(true, std::memory_order_release);
}

int TakeQueuedAtStop(Connection* into, int room) {
  std::lock_guard<sys::Lock> lock(Shared.lock);
  int moved = 0;
  while (moved < room && Shared.queuedAtStopTaken < Shared.queuedAtStopCount)
    into[moved++] = QueuedAtStop[Shared.queuedAtStopTaken++];
  return moved;
}

bool QueuedAtStopLeft() {
  std::lock_guard<sys::Lock> lock(Shared.lock);
  return Shared.queuedAtStopTaken < Shared.queuedAtStopCount;
}

void CloseListeningAfterStop() {
  for (std::atomic<net::Socket>& listening : Shared.listeningAtEnd) listening.store(net::InvalidSocket);
  for (net::Socket listening : Shared.listening)
    if (net::IsValidSocket(listening)) net::NetClose(listening);
  Shared.connectionsToFinish.store(false, std::memory_order_release);
}

void CloseListeningAtEnd() {
  // Closed, not shut: a passed socket's other copy stays systemd's, listening for the
  // next start. Only the server thread takes such a signal when it is sent, so no accept
  // of its own is under way meanwhile.
  for (std::atomic<net::Socket>& listening : Shared.listeningAtEnd) {
    const net::Socket socket = listening.exchange(net::InvalidSocket, std::memory_order_acq_rel);
    if (net::IsValidSocket(socket)) net::NetClose(socket);
  }
}

}  // namespace server
