// The request server's loop: one connection at a time, each logged, answered once and
// closed. It waits on every listening socket (IPv4 and, where the host has it, IPv6 on
// the same port, or the sockets a service manager passed) and takes their connections in
// turn; between connections it tries a family whose port was held again, and tells the
// watchdog it is alive.
#include "server/accepting.h"
#include "server/arguments.h"
#include "server/connection.h"
#include "server/listening.h"
#include "server/log_line.h"
#include "server/parallel_loop.h"
#include "server/request_server.h"
#include "server/start_up.h"
#include "server/stop.h"
#include "system/clock.h"
#include "system/service_notify.h"
#include "system/signals.h"

namespace server {

std::atomic<bool> BusyFlag{false};

namespace {

constexpr int AcceptFailurePauseMs = 100;
// After the listening sockets the loop waits on what wakes it for the stop.
static_assert(MaxListening + 1 <= net::MaxWaitSockets);

// The listening sockets the loop waits on, and after them what wakes it for the stop.
int WaitedSockets(net::Socket (&waited)[MaxListening + 1]) {
  for (int slot = 0; slot < MaxListening; ++slot) waited[slot] = Listening[slot];
  waited[MaxListening] = ServingPassed() ? net::Passed.wakeReader : net::InvalidSocket;
  return MaxListening + 1;
}

// The next connection, or an invalid socket once the stop has begun.
Connection NextConnection() {
  for (;;) {
    {
      std::lock_guard<sys::Lock> lock(ListeningLock);
      if (StopBegun) return {net::InvalidSocket, {}};
      BusyFlag.store(false, std::memory_order_release);
    }
    // Between connections: the server loop is alive.
    sys::notify::KeepAlive();
    // Also woken when the stop shuts the sockets (on Win32 it closes them, and the wait
    // then fails), or, for passed ones, through the wake.
    net::Socket waited[MaxListening + 1];
    const int32_t limitMs = WaitLimitMs();
    const int64_t waitedFrom = sys::NowMs();
    const uint32_t ready = net::WaitAnyReadable(waited, WaitedSockets(waited), limitMs);
    const uint32_t slotsReady = ready & ((1U << MaxListening) - 1);
    const char* lasting = nullptr;
    if (ready != 0) {
      std::lock_guard<sys::Lock> lock(ListeningLock);
      if (StopBegun) return {net::InvalidSocket, {}};
      if (slotsReady != 0) {
        Connection next = AcceptQueued(Listening[SlotToServe(slotsReady)]);
        if (net::IsValidSocket(next.socket)) {
          BusyFlag.store(true, std::memory_order_release);
          NoteAcceptSucceeded();
          return next;
        }
        lasting = net::LastingAcceptFailure();
      }
    }
    // The time limit passed: an attempt or a ping is due.
    if (ready == 0 && limitMs >= 0 && sys::NowMs() - waitedFrom >= limitMs) {
      if (RetryWaitMs() == 0 && !RetryListening()) return {net::InvalidSocket, {}};
      continue;
    }
    NoteAcceptFailure(lasting);
    // A failed wait, a client gone before its accept, or a lasting failure (no
    // descriptors left, say), which must not spin the processor.
    sys::SleepMs(AcceptFailurePauseMs);
  }
}

}  // namespace

void ServeRequests() {
  // The signals that end the process are taken here, between accepts: after one arrived
  // no connection is accepted, and the listening sockets are closed before it ends.
  sys::signals::TakeEndingSignals();
  if (!BeginServing()) return;
  if (ServingInParallel) {
    ServeInParallel();
    sys::WaitForever();
  }
  for (;;) {
    Connection connection = NextConnection();
    if (!net::IsValidSocket(connection.socket)) break;
    ServeAndClose(connection, PeerLookupBoundMs, false);
  }
  FinishAfterStop();
  // The stop ends the process; until then this thread takes the signals.
  sys::WaitForever();
}

}  // namespace server
