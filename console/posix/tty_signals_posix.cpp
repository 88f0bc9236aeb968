// The terminal's signals: every signal whose default action ends the process puts the
// terminal back first (through the one handler of system/signals.h), a stop from outside
// puts it back too, and a resize or a continue becomes an event of the key wait. Handlers
// only report; the key wait's caller acts.
#include <signal.h>

#include <cerrno>
#include <initializer_list>

#include "console/posix/tty_posix.h"
#include "system/signals.h"

namespace console::posix {

namespace {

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

bool IsIgnored(int signalNumber) {
  struct sigaction current {};
  return sigaction(signalNumber, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

void TakeBackIfIgnored(int signalNumber) {
  if (IsIgnored(signalNumber)) signal(signalNumber, SIG_DFL);
}

bool stopIgnored = false;  // a parent that ignores SIGTSTP keeps it ignored

void InstallStopHandler() {
  if (!stopIgnored) Install(SIGTSTP, OnStopSignal);
}

}  // namespace

void InstallSignalHandling() {
  // The break keys always end the process at once, as they must: ignored (a job started
  // in the background by a shell without job control), they are taken back.
  for (int signalNumber : {SIGINT, SIGQUIT}) TakeBackIfIgnored(signalNumber);
  // A signal already ignored otherwise (nohup) stays so.
  sys::signals::RunBeforeEndingSignals(PutModesBack);
  stopIgnored = IsIgnored(SIGTSTP);
  InstallStopHandler();
  Install(SIGCONT, OnContinueSignal);
  Install(SIGWINCH, OnResizeSignal);
}

}  // namespace console::posix
