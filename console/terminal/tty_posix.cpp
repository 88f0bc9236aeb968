// The POSIX terminal: termios, ioctl for the size, signals, writes that never wait,
// and one poll for keys and the terminal's events.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "console/terminal/tty.h"
#include "system/clock.h"
#include "system/lock.h"

namespace console::terminal {

namespace {

struct termios savedInputModes;
struct termios keyModes;
volatile sig_atomic_t inputModesSaved = 0;
volatile sig_atomic_t outputModesSet = 0;
// Keys are read while this holds: cleared when the terminal is put back for good.
std::atomic<bool> inputIsTerminal{false};
// Entered from a statement, left from whoever ends the process.
sys::Lock modesLock;

enum class OutputKind { Terminal, Pipe, Socket, Other };
OutputKind outputKind = OutputKind::Other;
// Standard output, opened once more without blocking where that gives a description of
// its own (O_NONBLOCK on descriptor 1 itself would reach the shell that shares it); -1
// without one.
volatile sig_atomic_t ownOutputFd = -1;

std::atomic<int> pendingEvents{0};
// When stalled output is next watched for room; 0: it is not stalled.
std::atomic<int64_t> watchOutputFromMs{0};
int wakeRead = -1;
int wakeWrite = -1;
// Key wait state: only the thread that waits for keys touches it.
bool inputEnded = false;
bool inBackground = false;

// The terminal's modes are put back within this bound, whatever the output does.
constexpr int LeaveWaitMs = 250;
// A stalled terminal is offered its redraw no sooner than this after the stall.
constexpr int StalledRetryMs = 100;
// In the background, how often the key wait looks whether it is the foreground now
// (a shell's fg sends no signal to a job that runs).
constexpr int ForegroundCheckMs = 250;

// CAN first ends any escape sequence a write may have been cut off in, then colours
// back to the terminal's own, autowrap on, cursor shown.
constexpr char LeaveOutputSequence[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char EnterOutputSequence[] = "\x1b[0m\x1b[?7l";

// Only async-signal-safe calls from here to PutModesBack: they run in signal handlers
// (NowMs is clock_gettime).
int NonBlockingFd() { return ownOutputFd >= 0 ? ownOutputFd : STDOUT_FILENO; }

ssize_t WriteOnce(const char* bytes, size_t count) {
  if (outputKind == OutputKind::Socket) return send(STDOUT_FILENO, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (ownOutputFd < 0) {
    // Without a description of its own, a pipe is written only when poll says it has
    // room for a page, and a line is less than that.
    if (outputKind == OutputKind::Pipe) {
      struct pollfd room {STDOUT_FILENO, POLLOUT, 0};
      if (poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT)) {
        errno = EAGAIN;
        return -1;
      }
    }
    // A terminal's shared description is made non-blocking for this one write only.
    if (outputKind == OutputKind::Terminal) {
      int flags = fcntl(STDOUT_FILENO, F_GETFL);
      if (flags >= 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, count);
        int writeErrno = errno;
        fcntl(STDOUT_FILENO, F_SETFL, flags);
        errno = writeErrno;
        return written;
      }
    }
  }
  return write(NonBlockingFd(), bytes, count);
}

struct Outcome {
  size_t written = 0;
  bool gone = false;
};

bool InForeground(int fd) {
  pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

// A terminal of another job's: nothing is written to it, whether or not `stty tostop`
// would stop the process for it. What is left out is drawn once it is ours again.
bool OutputInBackground() { return outputKind == OutputKind::Terminal && !InForeground(STDOUT_FILENO); }

// As much as the output takes within waitMs (0: what it takes at once), never
// blocking in a write. An output that reports an error or a hang-up is gone.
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
    struct pollfd wait {NonBlockingFd(), POLLOUT, 0};
    if (poll(&wait, 1, remaining < 10 ? remaining : 10) < 0 && errno != EINTR) break;
    if (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      outcome.gone = true;
      break;
    }
  }
  return outcome;
}

void PutModesBack() {
  if (outputModesSet) WriteNonBlocking(LeaveOutputSequence, sizeof LeaveOutputSequence - 1, LeaveWaitMs);
  // TCSANOW: TCSAFLUSH would wait for output that may never drain. Keys typed but not
  // read are dropped, as TCSAFLUSH would, so they do not reach the shell.
  if (inputModesSaved && InForeground(STDIN_FILENO)) {
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedInputModes);
  }
}

void Wake() {
  if (wakeWrite < 0) return;
  char byte = 0;
  ssize_t ignored = write(wakeWrite, &byte, 1);
  (void)ignored;
}

void Raise(int event) {
  pendingEvents.fetch_or(event);
  Wake();
}

// A signal whose default action ends the process: the terminal is put back, then the
// process ends by that signal as it would have.
void OnEndingSignal(int signalNumber) {
  int savedErrno = errno;
  PutModesBack();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  errno = savedErrno;
}

void InstallStopHandler();

void OnStopSignal(int) {
  int savedErrno = errno;
  PutModesBack();
  // Stops right here, until continued; in an orphaned process group the kernel drops
  // the stop and this goes straight on. Either way the modes are entered again.
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, &previous);
  raise(SIGTSTP);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  InstallStopHandler();
  Raise(Continued);
  errno = savedErrno;
}

void OnContinueSignal(int) {
  int savedErrno = errno;
  InstallStopHandler();
  Raise(Continued);
  errno = savedErrno;
}

void OnResizeSignal(int) {
  int savedErrno = errno;
  Raise(Resized);
  errno = savedErrno;
}

void Install(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

bool stopIgnored = false;  // a parent that ignores SIGTSTP keeps it ignored

void InstallStopHandler() {
  if (!stopIgnored) Install(SIGTSTP, OnStopSignal);
}

// Signals that end the process by default. SIGTERM is the server's stop request and
// left to it. A signal already ignored (nohup) or handled (a sanitizer's) stays so.
constexpr int EndingSignals[] = {SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,   SIGABRT, SIGPIPE, SIGXCPU,
                                 SIGXFSZ, SIGVTALRM, SIGPROF, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGTRAP, SIGSYS,  SIGSTKFLT, SIGPWR, SIGIO};

void InstallIfDefault(int signalNumber) {
  struct sigaction current {};
  if (sigaction(signalNumber, nullptr, &current) != 0) return;
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) Install(signalNumber, OnEndingSignal);
}

void InstallSignalHandling() {
  // The break keys always end the process at once, as they must.
  Install(SIGINT, OnEndingSignal);
  Install(SIGQUIT, OnEndingSignal);
  for (int signalNumber : EndingSignals) InstallIfDefault(signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) InstallIfDefault(signalNumber);
  struct sigaction stop {};
  stopIgnored = sigaction(SIGTSTP, nullptr, &stop) == 0 && !(stop.sa_flags & SA_SIGINFO) && stop.sa_handler == SIG_IGN;
  InstallStopHandler();
  Install(SIGCONT, OnContinueSignal);
  Install(SIGWINCH, OnResizeSignal);
}

}  // namespace

void OpenOwnOutput() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0) return;
  if (isatty(STDOUT_FILENO) == 1)
    outputKind = OutputKind::Terminal;
  else if (S_ISFIFO(status.st_mode))
    outputKind = OutputKind::Pipe;
  else if (S_ISSOCK(status.st_mode))
    outputKind = OutputKind::Socket;  // send with MSG_DONTWAIT needs no description of its own
  if (outputKind != OutputKind::Terminal && outputKind != OutputKind::Pipe) return;
  int own = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0 && outputKind == OutputKind::Terminal) {
    char path[256];
    if (ttyname_r(STDOUT_FILENO, path, sizeof path) == 0) own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (own >= 0) ownOutputFd = own;
}

namespace {

void OpenWakePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

// The first time in the foreground the terminal's own modes are saved; then the key
// modes are set. Under modesLock.
void SetKeyModes() {
  if (!inputModesSaved) {
    if (tcgetattr(STDIN_FILENO, &savedInputModes) != 0) return;
    keyModes = savedInputModes;
    // Single keys, no echo, Enter gives 13; Ctrl-S and Ctrl-Q are keys, not flow control,
    // so no one can stall the output (and the server with it) by accident; Ctrl-Z is a
    // key too, not a suspend. Ctrl-C and Ctrl-\ stay signals: the break keys.
    keyModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keyModes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    keyModes.c_cc[VMIN] = 1;
    keyModes.c_cc[VTIME] = 0;
    keyModes.c_cc[VSUSP] = _POSIX_VDISABLE;
    inputModesSaved = 1;
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
}

}  // namespace

const char RedrawPrefix[] = "\x18\x1b[0m\x1b[?7l";

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadScreenSize(int& columns, int& rows) {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

void EnterTerminalModes(bool outputIsTerminal, bool inputTerminal) {
  OpenOwnOutput();
  // Without a terminal there is nothing for an event to wake the key wait for.
  if (outputIsTerminal || inputTerminal) OpenWakePipe();
  InstallSignalHandling();
  std::lock_guard<sys::Lock> lock(modesLock);
  inputIsTerminal = inputTerminal;
  if (inputIsTerminal) {
    // From the background, setting modes or reading keys would stop the process.
    inBackground = !InForeground(STDIN_FILENO);
    if (!inBackground) SetKeyModes();
  }
  if (outputIsTerminal) {
    outputModesSet = 1;
    WriteNonBlocking(EnterOutputSequence, sizeof EnterOutputSequence - 1, LeaveWaitMs);
  }
}

void ReEnterTerminalModes() {
  std::lock_guard<sys::Lock> lock(modesLock);
  if (inputIsTerminal && InForeground(STDIN_FILENO)) SetKeyModes();
}

void LeaveTerminalModes() {
  std::lock_guard<sys::Lock> lock(modesLock);
  PutModesBack();
  inputModesSaved = 0;
  outputModesSet = 0;
  inputIsTerminal = false;
  // Whatever comes after goes to standard output itself, and the terminal is no longer
  // held open by a descriptor of the console's: its reader sees the end when the
  // program's own descriptors close.
  int own = ownOutputFd;
  ownOutputFd = -1;
  if (own >= 0) close(own);
}

Output WriteOutput(const char* bytes, size_t count, size_t* written) {
  Outcome outcome = WriteNonBlocking(bytes, count, 0);
  if (written != nullptr) *written = outcome.written;
  if (outcome.gone) return Output::Gone;
  return outcome.written == count ? Output::Taken : Output::Cut;
}

Output OutputRoom() {
  if (OutputInBackground()) return Output::Cut;
  struct pollfd wait {NonBlockingFd(), POLLOUT, 0};
  if (poll(&wait, 1, 0) != 1) return Output::Cut;
  if (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) return Output::Gone;
  return (wait.revents & POLLOUT) ? Output::Taken : Output::Cut;
}

int TakeTerminalEvents() { return pendingEvents.exchange(0); }

// The stall is mostly found by the server's thread in a log line while the key wait
// sleeps without a limit: woken, it watches the output from then on.
void SetOutputStalled(bool stalled) {
  const bool wasStalled = watchOutputFromMs.exchange(stalled ? sys::NowMs() + StalledRetryMs : 0) != 0;
  if (stalled && !wasStalled) Wake();
}

int WaitForInput(uint8_t* buffer, int size, int timeoutMs) {
  const int64_t deadline = timeoutMs < 0 ? 0 : sys::NowMs() + timeoutMs;
  for (;;) {
    if (pendingEvents.load() != 0) return EventDue;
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
      Raise(Continued);  // brought to the foreground: its modes, and the screen drawn anew
      continue;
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
    if (watchOutput) waits[output = count++] = {NonBlockingFd(), POLLOUT, 0};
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
    // Room again, or a hang-up: either way the next present finds out which.
    if (output >= 0 && waits[output].revents != 0) {
      watchOutputFromMs.store(0);
      return EventDue;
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

}  // namespace console::terminal
