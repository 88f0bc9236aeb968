// Telling a service manager how the service is (ready, a status, stopping) and that its
// server loop still makes progress: one datagram per message to NOTIFY_SOCKET. Without
// that variable every call does nothing.
#pragma once

#include <cstdint>

#include "text/short_text.h"

namespace sys::notify {

// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID, and opens the socket. Call it
// before any other thread runs (it reads the environment), and before root is given up.
void Begin();

// Every listening socket listens (Ready), or how the server is after an attempt at its
// port (Status). To systemd the first of them says READY=1 as well: the service counts
// as started once it serves or retries, and a held port does not hold its start.
void Ready(const text::ShortText& status);
void Status(const text::ShortText& status);
// From now on every status ends in "; " and this note: what its administrator must hear
// of whatever the port does (a refused reply file). Set before the server thread starts.
void AddStatusNote(const text::ShortText& note);
void Stopping();

// From the server thread between connections and in its bounded waits: WATCHDOG=1 once
// a quarter of the interval has passed since the last one.
void KeepAlive();
// How long the server thread may wait before KeepAlive is due again: half the interval
// after the last ping; -1 without a watchdog, so that an idle server never wakes.
int32_t KeepAliveWaitMs();

// The pacing, apart from the clock and the socket.
struct Watchdog {
  int64_t intervalMs = 0;  // 0: no watchdog
  int64_t lastPingMs = 0;
};
// The interval from the variables' values (nullptr when unset): 0 when WATCHDOG_USEC is
// not a plain positive number, or WATCHDOG_PID is set and names another process.
int64_t WatchdogIntervalMs(const char* watchdogUsec, const char* watchdogPid, int64_t ownPid);
bool PingDue(const Watchdog& watchdog, int64_t nowMs);
int32_t WaitBeforePingMs(const Watchdog& watchdog, int64_t nowMs);
// "STATUS=" and the text, every control character in it shown as '?': a line end in the
// port argument would otherwise start a message of its own. The note, when there is one,
// follows the text.
text::ShortText StatusMessage(const text::ShortText& status);

}  // namespace sys::notify
