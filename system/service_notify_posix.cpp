// The notify messages over an AF_UNIX datagram socket, the protocol read by hand: the
// path in NOTIFY_SOCKET, or with a leading '@' a name in the abstract namespace.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "system/clock.h"
#include "system/lock.h"
#include "system/service_notify.h"

namespace sys::notify {

namespace {

struct sockaddr_un Address {};
socklen_t AddressLength = 0;  // 0: no manager to tell
int Socket = -1;              // connected to Address, or -1 until a connect succeeds
Watchdog Pacing;

bool TakeAddress(const char* variable) {
  if (variable == nullptr || (variable[0] != '/' && variable[0] != '@')) return false;
  const size_t length = std::strlen(variable);
  if (length < 2 || length >= sizeof Address.sun_path) return false;
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, variable, length);
  if (variable[0] == '@') Address.sun_path[0] = '\0';
  // An abstract name is counted to its last byte, a path to its ending zero.
  AddressLength = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length + (variable[0] == '/'));
  return true;
}

// Connected once, as the user the program starts as: the manager's socket then takes the
// messages after root is given up. A manager that has gone is looked for again next time.
bool Connected() {
  if (Socket >= 0) return true;
  Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return false;
  if (connect(Socket, reinterpret_cast<const sockaddr*>(&Address), AddressLength) == 0) return true;
  close(Socket);
  Socket = -1;
  return false;
}

// The server thread and the stop both send.
sys::Lock SendLock;

// Never waits: a manager whose queue is full misses the message rather than hold the server.
void Send(const char* message, size_t length) {
  if (AddressLength == 0) return;
  std::lock_guard<sys::Lock> lock(SendLock);
  if (!Connected()) return;
  for (;;) {
    ssize_t sent = send(Socket, message, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN) {
      close(Socket);
      Socket = -1;
    }
    return;
  }
}

void Send(const text::ShortText& message) { Send(message.Data(), static_cast<size_t>(message.Length())); }

}  // namespace

void Begin() {
  if (!TakeAddress(getenv("NOTIFY_SOCKET"))) return;
  Pacing.intervalMs = WatchdogIntervalMs(getenv("WATCHDOG_USEC"), getenv("WATCHDOG_PID"), getpid());
  Pacing.lastPingMs = sys::NowMs();
  Connected();
}

// The service counts as started with the first status, whichever it is: once it serves,
// or once it tries a port another program holds again, so that the port holds neither
// the start nor the boot. Only the server thread tells these.
namespace {
bool ReadyTold = false;
}  // namespace

void Status(const text::ShortText& status) {
  Send(ReadyTold ? StatusMessage(status) : text::ShortText("READY=1\n") + StatusMessage(status));
  ReadyTold = true;
}

void Ready(const text::ShortText& status) { Status(status); }

void Stopping() { Send("STOPPING=1", 10); }

// An interval of a few milliseconds (WATCHDOG_USEC=1) would have the server loop wait
// 0 ms and ping on every pass: its waits last at least this, and its pings come at most
// once in it, a few hundred a second.
constexpr int64_t ShortestPingGapMs = 4;

void KeepAlive() {
  if (AddressLength == 0) return;
  const int64_t now = sys::NowMs();
  if (!PingDue(Pacing, now) || now - Pacing.lastPingMs < ShortestPingGapMs) return;
  Pacing.lastPingMs = now;
  Send("WATCHDOG=1", 10);
}

int32_t KeepAliveWaitMs() {
  if (AddressLength == 0) return -1;
  const int64_t now = sys::NowMs();
  const int32_t wait = WaitBeforePingMs(Pacing, now);
  const int64_t gapLeft = Pacing.lastPingMs + ShortestPingGapMs - now;
  return wait >= 0 && wait < gapLeft ? static_cast<int32_t>(gapLeft) : wait;
}

}  // namespace sys::notify
