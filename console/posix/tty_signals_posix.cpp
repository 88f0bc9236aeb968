// The terminal's signals: every signal whose default action ends the process puts the
// terminal back first, a stop from outside puts it back too, and a resize or a continue
// becomes an event of the key wait. Handlers only report; the key wait's caller acts.
#include <signal.h>

#include <cerrno>

#include "console/posix/tty_posix.h"

namespace console::posix {

namespace {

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
  Raise(ContinuePending);
  errno = savedErrno;
}

void OnContinueSignal(int) {
  int savedErrno = errno;
  InstallStopHandler();
  Raise(ContinuePending);
  errno = savedErrno;
}

void OnResizeSignal(int) {
  int savedErrno = errno;
  Raise(ResizePending);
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

}  // namespace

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

}  // namespace console::posix
