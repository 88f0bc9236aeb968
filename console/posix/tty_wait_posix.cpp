// The key wait: one poll for key bytes, the events the signal handlers raise (through a
// wake pipe) and, while output waits, room on standard output. It hands back one thing
// at a time.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/posix/tty.h"
#include "console/posix/tty_posix.h"
#include "system/clock.h"

namespace console::posix {

namespace {

std::atomic<int> pendingEvents{0};
// When output is next watched for room; 0: it is not watched.
std::atomic<int64_t> watchOutputFromMs{0};
int wakeRead = -1;
int wakeWrite = -1;
// Key wait state: only the thread that waits for keys touches it.
bool inputEnded = false;
bool inBackground = false;

// In the background, how often the key wait looks whether it is the foreground now
// (a shell's fg sends no signal to a job that runs).
constexpr int ForegroundCheckMs = 250;

void Wake() {
  if (wakeWrite < 0) return;
  char byte = 0;
  ssize_t ignored = write(wakeWrite, &byte, 1);
  (void)ignored;
}

// The pending event with the most to do first: a continue redraws whatever the size.
int TakeEvent() {
  int pending = pendingEvents.load();
  while (pending != 0) {
    const int taken = (pending & ContinuePending) ? ContinuePending : ResizePending;
    if (pendingEvents.compare_exchange_weak(pending, pending & ~taken)) return taken == ContinuePending ? Continued : Resized;
  }
  return 0;
}

}  // namespace

void Raise(int event) {
  pendingEvents.fetch_or(event);
  Wake();
}

void OpenWakePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

// Output that waits is mostly found by the server's thread in a log line while the key
// wait sleeps without a limit: woken, it watches the output from then on.
void WatchForRoom(bool watch, int afterMs) {
  const bool wasWatched = watchOutputFromMs.exchange(watch ? sys::NowMs() + afterMs : 0) != 0;
  if (watch && !wasWatched) Wake();
}

int WaitForInput(uint8_t* buffer, int size, int timeoutMs) {
  const int64_t deadline = timeoutMs < 0 ? 0 : sys::NowMs() + timeoutMs;
  for (;;) {
    if (int event = TakeEvent(); event != 0) return event;
    const int64_t now = sys::NowMs();
    int wait = timeoutMs < 0 ? -1 : static_cast<int>(deadline - now);
    if (timeoutMs >= 0 && wait < 0) wait = 0;
    bool readKeys = inputIsTerminal && !inputEnded;
    if (readKeys && !InForeground(STDIN_FILENO)) {
      // Keys typed now are the shell's; a look now and then finds the way back.
      inBackground = true;
      readKeys = false;
      if (wait < 0 || wait > ForegroundCheckMs) wait = ForegroundCheckMs;
    } else if (readKeys && inBackground) {
      inBackground = false;
      return Continued;  // brought to the foreground: its modes, and the screen drawn anew
    }
    const int64_t watchOutputFrom = watchOutputFromMs.load();
    bool watchOutput = watchOutputFrom != 0 && now >= watchOutputFrom;
    if (watchOutput && OutputInBackground()) {
      // Room on another job's terminal is not ours: looked at again now and then.
      watchOutput = false;
      if (wait < 0 || wait > ForegroundCheckMs) wait = ForegroundCheckMs;
    }
    if (watchOutputFrom != 0 && now < watchOutputFrom) {
      int untilWatched = static_cast<int>(watchOutputFrom - now);
      if (wait < 0 || wait > untilWatched) wait = untilWatched;
    }
    struct pollfd waits[3];
    int count = 0;
    int keys = -1, output = -1;
    if (wakeRead >= 0) waits[count++] = {wakeRead, POLLIN, 0};
    if (readKeys) waits[keys = count++] = {STDIN_FILENO, POLLIN, 0};
    if (watchOutput) waits[output = count++] = {OutputFd(), POLLOUT, 0};
    int ready = poll(waits, static_cast<nfds_t>(count), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return InputEnded;
    }
    if (wakeRead >= 0 && (waits[0].revents & POLLIN)) {
      char drained[64];
      while (read(wakeRead, drained, sizeof drained) > 0) {
      }
    }
    // Room again, or a hang-up: either way whoever acts on it finds out which.
    if (output >= 0 && waits[output].revents != 0) {
      watchOutputFromMs.store(0);
      return OutputFlows;
    }
    if (keys >= 0 && waits[keys].revents != 0) {
      // Moved to the background since the poll began: the keys are not ours.
      if (!InForeground(STDIN_FILENO)) continue;
      ssize_t got = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
      if (got > 0) return static_cast<int>(got);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      inputEnded = true;  // end of input, or EIO of a hung-up terminal: never polled again
      return InputEnded;
    }
    if (ready == 0 && timeoutMs >= 0 && sys::NowMs() >= deadline) return 0;
  }
}

}  // namespace console::posix
