// The signals that end the process: a handler runs a last step, then hands the signal to
// what handled it before, or ends the process by it as its default action would.
#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "system/signals.h"

namespace sys::signals {

namespace {

// Sent to the process from outside (systemd's watchdog sends SIGABRT, a terminal SIGINT
// or SIGHUP). SIGTERM is the orderly stop and has a thread of its own.
constexpr int SentSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGALRM,
                               SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};
// Caused by the faulting thread itself: they cannot be sent elsewhere.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
constexpr int MaxSignal = 65;

void (*lastStep)() = nullptr;
struct sigaction before[MaxSignal];

void OnEndingSignal(int signalNumber, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  lastStep();
  const struct sigaction& previous = before[signalNumber];
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signalNumber, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // Blocked until this handler returns: then the default action ends the process.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
  } else {
    previous.sa_handler(signalNumber);
  }
  errno = savedErrno;
}

void Chain(int signalNumber) {
  struct sigaction current {};
  if (signalNumber >= MaxSignal || sigaction(signalNumber, nullptr, &current) != 0) return;
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
  before[signalNumber] = current;
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART | (current.sa_flags & SA_ONSTACK);
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void EndingSignalSet(sigset_t& set) {
  sigemptyset(&set);
  for (int signalNumber : SentSignals) sigaddset(&set, signalNumber);
}

void RunBeforeEndingSignals(void (*last)()) {
  lastStep = last;
  for (int signalNumber : SentSignals) Chain(signalNumber);
  for (int signalNumber : FaultSignals) Chain(signalNumber);
}

void TakeEndingSignals() {
  sigset_t ending;
  EndingSignalSet(ending);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

void TakeNoEndingSignals() {
  sigset_t ending;
  EndingSignalSet(ending);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace sys::signals
