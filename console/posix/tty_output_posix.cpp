// The terminal's output: standard output opened once more for writes that never wait,
// and the writes themselves.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console/posix/tty.h"
#include "console/posix/tty_posix.h"
#include "system/clock.h"

namespace console::posix {

namespace {

// Headless output goes through the line writer (system/line_writer.h): only a terminal is
// written here.
bool outputIsTerminal = false;
// Standard output, opened once more without blocking where that gives a description of
// its own (O_NONBLOCK left on descriptor 1 itself would reach the shell that shares it); -1
// without one.
volatile sig_atomic_t ownOutputFd = -1;

// Only async-signal-safe calls in this file: its writes run in signal handlers too
// (NowMs is clock_gettime).
ssize_t WriteOnce(const char* bytes, size_t count) {
  if (ownOutputFd >= 0) return write(ownOutputFd, bytes, count);
  if (!outputIsTerminal) {
    errno = EAGAIN;
    return -1;
  }
  // A terminal without one: the shared description is non-blocking for this one write.
  // Only the foreground job writes (OutputInBackground), while its shell waits for it
  // and uses the description for nothing. Where that cannot be set, nothing is written.
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
    if (errno != EBADF) errno = EAGAIN;
    return -1;
  }
  ssize_t written = write(STDOUT_FILENO, bytes, count);
  int writeErrno = errno;
  fcntl(STDOUT_FILENO, F_SETFL, flags);
  errno = writeErrno;
  return written;
}

}  // namespace

int OutputFd() { return ownOutputFd >= 0 ? ownOutputFd : STDOUT_FILENO; }

bool InForeground(int fd) {
  pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

// Whether or not `stty tostop` would stop the process for it. What is left out is drawn
// once the terminal is ours again.
bool OutputInBackground() { return outputIsTerminal && !InForeground(STDOUT_FILENO); }

Outcome WriteNonBlocking(const char* bytes, size_t count, int waitMs) {
  const int64_t deadline = sys::NowMs() + waitMs;
  Outcome outcome;
  if (OutputInBackground()) return outcome;
  while (outcome.written < count) {
    ssize_t written = WriteOnce(bytes + outcome.written, count - outcome.written);
    if (written > 0) {
      outcome.written += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      outcome.gone = true;  // EIO of a hung-up terminal, EPIPE, a closed descriptor
      break;
    }
    int remaining = static_cast<int>(deadline - sys::NowMs());
    if (remaining <= 0) break;
    struct pollfd wait {OutputFd(), POLLOUT, 0};
    if (poll(&wait, 1, remaining < 10 ? remaining : 10) < 0 && errno != EINTR) break;
    if (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      outcome.gone = true;
      break;
    }
  }
  return outcome;
}

// Another thread may be writing through the descriptor of its own at this moment: it is
// pointed at /dev/null rather than closed, so its number never comes to mean another file.
void CloseOwnOutput() {
  const int own = ownOutputFd;
  ownOutputFd = -1;
  if (own < 0) return;
  const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nothing >= 0 && dup2(nothing, own) >= 0) {
    close(nothing);
    return;
  }
  if (nothing >= 0) close(nothing);
  close(own);
}

void OpenOwnOutput() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  if (isatty(STDOUT_FILENO) != 1) return;
  outputIsTerminal = true;
  int own = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) {
    char path[256];
    if (ttyname_r(STDOUT_FILENO, path, sizeof path) == 0) own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (own >= 0) ownOutputFd = own;
}

Output WriteOutput(const char* bytes, size_t count, size_t* written) {
  Outcome outcome = WriteNonBlocking(bytes, count, 0);
  if (written != nullptr) *written = outcome.written;
  if (outcome.gone) return Output::Gone;
  return outcome.written == count ? Output::Taken : Output::Cut;
}

Output OutputRoom() {
  if (OutputInBackground()) return Output::Cut;
  struct pollfd wait {OutputFd(), POLLOUT, 0};
  if (poll(&wait, 1, 0) != 1) return Output::Cut;
  if (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) return Output::Gone;
  return (wait.revents & POLLOUT) ? Output::Taken : Output::Cut;
}

}  // namespace console::posix
