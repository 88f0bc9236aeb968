// The POSIX terminal: termios, ioctl for the size, signals, writes that never block for
// long, poll and read for keys.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "system/clock.h"
#include "system/lock.h"
#include "console/terminal/tty.h"

namespace console::terminal {

namespace {

struct termios savedInputModes;
struct termios keyModes;
volatile sig_atomic_t inputModesSaved = 0;
volatile sig_atomic_t outputModesSet = 0;
// Enter, leave and enter again come from different threads (a statement, the watcher).
sys::Lock modesLock;

enum class OutputKind { Terminal, Pipe, Socket, Other };
OutputKind outputKind = OutputKind::Other;
// Standard output, opened once more without blocking where that gives a description of
// its own (O_NONBLOCK on descriptor 1 itself would reach the shell that shares it); -1
// without one.
volatile sig_atomic_t ownOutputFd = -1;
// Set by the time-out signal of a bounded terminal write; one writer at a time.
volatile sig_atomic_t writeTimedOut = 0;

std::atomic<int> pendingEvents{0};
std::atomic<bool> outputStalled{false};
int wakeRead = -1;
int wakeWrite = -1;
void (*repaintHook)() = nullptr;

// The terminal's modes are put back within this bound, whatever the output does.
constexpr int LeaveWaitMs = 250;
// A recovery redraw that finds the output stalled again is tried no sooner than this.
constexpr int StalledRetryMs = 1000;

// CAN first ends any escape sequence a write may have been cut off in, then colours
// back to the terminal's own, autowrap on, cursor shown.
constexpr char LeaveOutputSequence[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char EnterOutputSequence[] = "\x1b[0m\x1b[?7l";

// Interrupts a terminal write that waits too long; taken out of the signals that end
// the process.
int WriteTimeOutSignal() { return SIGRTMAX; }

// Only async-signal-safe calls from here to PutModesBack: they run in signal handlers
// (NowMs is clock_gettime).
int NonBlockingFd() { return ownOutputFd >= 0 ? ownOutputFd : STDOUT_FILENO; }

ssize_t WriteOnce(const char* bytes, size_t count) {
  if (outputKind == OutputKind::Socket) return send(STDOUT_FILENO, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
  // Without a description of its own, a pipe is written only when poll says it has room
  // for a page, and a line is less than that.
  if (outputKind == OutputKind::Pipe && ownOutputFd < 0) {
    struct pollfd room {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT)) {
      errno = EAGAIN;
      return -1;
    }
  }
  return write(NonBlockingFd(), bytes, count);
}

// As much as the output takes within waitMs, without ever blocking in a write.
size_t WriteNonBlocking(const char* bytes, size_t count, int waitMs) {
  const int64_t deadline = sys::NowMs() + waitMs;
  size_t done = 0;
  while (done < count) {
    ssize_t written = WriteOnce(bytes + done, count - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // output gone
    int remaining = static_cast<int>(deadline - sys::NowMs());
    if (remaining <= 0) break;
    struct pollfd wait {NonBlockingFd(), POLLOUT, 0};
    if (poll(&wait, 1, remaining < 10 ? remaining : 10) < 0 && errno != EINTR) break;
  }
  return done;
}

bool InForeground() {
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

void PutModesBack() {
  if (outputModesSet) WriteNonBlocking(LeaveOutputSequence, sizeof LeaveOutputSequence - 1, LeaveWaitMs);
  // TCSANOW: TCSAFLUSH would wait for output that may never drain. Keys typed but not
  // read are dropped, as TCSAFLUSH would, so they do not reach the shell.
  if (inputModesSaved && InForeground()) {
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
  pendingEvents.fetch_or(Continued);
  Wake();
  errno = savedErrno;
}

void OnContinueSignal(int) {
  int savedErrno = errno;
  InstallStopHandler();
  pendingEvents.fetch_or(Continued);
  Wake();
  errno = savedErrno;
}

void OnWriteTimeOut(int) { writeTimedOut = 1; }

void OnResizeSignal(int) {
  int savedErrno = errno;
  pendingEvents.fetch_or(Resized);
  Wake();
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
  for (int signalNumber = SIGRTMIN; signalNumber < WriteTimeOutSignal(); ++signalNumber) InstallIfDefault(signalNumber);
  struct sigaction stop {};
  stopIgnored = sigaction(SIGTSTP, nullptr, &stop) == 0 && !(stop.sa_flags & SA_SIGINFO) && stop.sa_handler == SIG_IGN;
  InstallStopHandler();
  Install(SIGCONT, OnContinueSignal);
  Install(SIGWINCH, OnResizeSignal);
  // Without SA_RESTART: the signal is there to interrupt a write that waits too long.
  struct sigaction timeOut {};
  timeOut.sa_handler = OnWriteTimeOut;
  sigemptyset(&timeOut.sa_mask);
  sigaction(WriteTimeOutSignal(), &timeOut, nullptr);
}

// A one-shot timer per writing thread that interrupts its write with the time-out signal.
struct WriteTimer {
  bool made = false;
  bool usable = false;
  timer_t timer{};
};
thread_local WriteTimer writeTimer;

bool ArmWriteTimer(int waitMs) {
  if (!writeTimer.made) {
    writeTimer.made = true;
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WriteTimeOutSignal();
    event._sigev_un._tid = gettid();
    writeTimer.usable = timer_create(CLOCK_MONOTONIC, &event, &writeTimer.timer) == 0;
  }
  if (!writeTimer.usable) return false;
  struct itimerspec once {};
  once.it_value.tv_sec = waitMs / 1000;
  once.it_value.tv_nsec = (waitMs % 1000) * 1000000L;
  writeTimedOut = 0;
  return timer_settime(writeTimer.timer, 0, &once, nullptr) == 0;
}

void DisarmWriteTimer() {
  struct itimerspec never {};
  timer_settime(writeTimer.timer, 0, &never, nullptr);
}

// A terminal is written with plain blocking writes, so that a statement is one write(2)
// however slowly the terminal reads; the timer bounds a write that would never end.
size_t WriteTerminalWithin(const char* bytes, size_t count, int waitMs) {
  if (!ArmWriteTimer(waitMs)) return WriteNonBlocking(bytes, count, waitMs);
  size_t done = 0;
  while (done < count && !writeTimedOut) {
    ssize_t written = write(STDOUT_FILENO, bytes + done, count - done);
    if (written > 0)
      done += static_cast<size_t>(written);
    else if (written == 0 || errno != EINTR)
      break;  // output gone (a hung-up terminal): nothing to report
  }
  DisarmWriteTimer();
  return done;
}

void OpenOwnOutput() {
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

void* WatchLoop(void*) {
  int64_t lastStalledTry = 0;
  for (;;) {
    bool watchOutput = outputStalled.load() && sys::NowMs() - lastStalledTry >= StalledRetryMs;
    struct pollfd waits[2] = {{wakeRead, POLLIN, 0}, {STDOUT_FILENO, POLLOUT, 0}};
    int timeout = outputStalled.load() && !watchOutput ? StalledRetryMs : -1;
    int ready = poll(waits, watchOutput ? 2 : 1, timeout);
    if (ready < 0) continue;
    if (waits[0].revents & POLLIN) {
      char drained[64];
      while (read(wakeRead, drained, sizeof drained) > 0) {
      }
    }
    bool outputBack = watchOutput && (waits[1].revents & (POLLOUT | POLLHUP | POLLERR));
    if (outputBack) lastStalledTry = sys::NowMs();
    if (outputBack || (waits[0].revents & POLLIN)) repaintHook();
  }
}

}  // namespace

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadScreenSize(int& columns, int& rows) {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

void EnterTerminalModes(bool outputIsTerminal, bool inputIsTerminal) {
  OpenOwnOutput();
  InstallSignalHandling();
  std::lock_guard<sys::Lock> lock(modesLock);
  if (inputIsTerminal && tcgetattr(STDIN_FILENO, &savedInputModes) == 0) {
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
    tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  }
  if (outputIsTerminal) {
    outputModesSet = 1;
    WriteTerminalWithin(EnterOutputSequence, sizeof EnterOutputSequence - 1, LeaveWaitMs);
  }
}

void ReEnterTerminalModes() {
  std::lock_guard<sys::Lock> lock(modesLock);
  if (!InForeground()) return;
  if (inputModesSaved) tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  if (outputModesSet) WriteTerminalWithin(EnterOutputSequence, sizeof EnterOutputSequence - 1, LeaveWaitMs);
}

void LeaveTerminalModes() {
  std::lock_guard<sys::Lock> lock(modesLock);
  PutModesBack();
  inputModesSaved = 0;
  outputModesSet = 0;
  // Whatever comes after goes to standard output itself, and the terminal is no longer
  // held open by a descriptor of the console's: its reader sees the end when the
  // program's own descriptors close.
  int own = ownOutputFd;
  ownOutputFd = -1;
  if (own >= 0) close(own);
}

size_t WriteOutput(const char* bytes, size_t count, int waitMs) {
  if (outputKind == OutputKind::Terminal && waitMs > 0) return WriteTerminalWithin(bytes, count, waitMs);
  return WriteNonBlocking(bytes, count, waitMs);
}

bool OutputReady() {
  struct pollfd wait {STDOUT_FILENO, POLLOUT, 0};
  return poll(&wait, 1, 0) == 1 && (wait.revents & POLLOUT);
}

int TakeTerminalEvents() { return pendingEvents.exchange(0); }

void WatchTerminal(void (*repaint)()) {
  if (repaintHook != nullptr) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  repaintHook = repaint;
  // The watcher takes no signal: the server's own stop request must reach its watcher.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t watcher;
  wakeRead = ends[0];
  bool started = pthread_create(&watcher, &attributes, WatchLoop, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (started) {
    wakeWrite = ends[1];
    return;
  }
  // Without the watcher the next statement still repaints.
  close(ends[0]);
  close(ends[1]);
  wakeRead = -1;
}

void SetOutputStalled(bool stalled) {
  if (outputStalled.exchange(stalled) != stalled && stalled) Wake();
}

int ReadInput(uint8_t* buffer, int size, int timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? 0 : sys::NowMs() + timeoutMs;
  for (;;) {
    int remaining = timeoutMs < 0 ? -1 : static_cast<int>(deadline - sys::NowMs());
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

}  // namespace console::terminal
