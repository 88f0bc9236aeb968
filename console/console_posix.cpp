// The console's POSIX terminal binding: termios, ioctl for the size, poll and write.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "console/console_platform.h"

namespace console::platform {

namespace {

struct termios savedInputModes;
volatile sig_atomic_t inputModesSaved = 0;
volatile sig_atomic_t outputModesSet = 0;

// CAN first ends any escape sequence a write may have been cut off in, then colours
// back to the terminal's own, autowrap on, cursor shown.
constexpr char LeaveOutputSequence[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h";

// Only async-signal-safe calls: it runs in the break handler too.
void PutModesBack() {
  if (inputModesSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedInputModes);
  if (outputModesSet) {
    ssize_t ignored = write(STDOUT_FILENO, LeaveOutputSequence, sizeof LeaveOutputSequence - 1);
    (void)ignored;
  }
}

// Ctrl-C ends the process at once through the default action, as a break key must,
// but a shell is not left in raw mode with no cursor.
void OnBreakSignal(int signalNumber) {
  int savedErrno = errno;
  PutModesBack();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void ReadScreenSize(int& columns, int& rows) {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
}

void EnterTerminalModes(bool outputIsTerminal, bool inputIsTerminal) {
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);

  if (inputIsTerminal && tcgetattr(STDIN_FILENO, &savedInputModes) == 0) {
    struct termios keys = savedInputModes;
    // Single keys, no echo, Enter gives 13; Ctrl-S and Ctrl-Q are keys, not flow control,
    // so no one can stall the output (and the server with it) by accident.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    inputModesSaved = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &keys);
  }
  if (outputIsTerminal) {
    outputModesSet = 1;
    static const char enter[] = "\x1b[0m\x1b[?7l";
    WriteOutput(enter, sizeof enter - 1);
  }
}

void LeaveTerminalModes() {
  PutModesBack();
  inputModesSaved = 0;
  outputModesSet = 0;
}

void WriteOutput(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd wait {STDOUT_FILENO, POLLOUT, 0};
        poll(&wait, 1, -1);
        continue;
      }
      return;  // output gone (a closed pipe, a hung-up terminal): nothing to report
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

int ReadInput(uint8_t* buffer, int size, int timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  for (;;) {
    int remaining = timeoutMs < 0 ? -1 : static_cast<int>(deadline - NowMs());
    if (timeoutMs >= 0 && remaining < 0) remaining = 0;
    struct pollfd wait {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&wait, 1, remaining);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) {
      if (timeoutMs < 0) continue;
      return 0;
    }
    ssize_t got = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;
  }
}

int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void WaitForever() {
  for (;;) pause();
}

}  // namespace console::platform
