// The signals that end the process: one handler runs the last steps, then hands the
// signal to what handled it before, or ends the process by it as its default action would.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "system/signals.h"

namespace sys::signals {

namespace {

constexpr int MaxSignal = 65;
constexpr int MaxSteps = 4;

// Written before the handler can see them: a step is stored, then counted.
void (*steps[MaxSteps])() = {};
std::atomic<int> stepCount{0};
// What handled each signal before: its handler and whether that takes siginfo, not the
// whole sigaction (152 bytes, with a mask the chain never uses), for every signal.
struct Previous {
  void (*handler)(int);
  void (*action)(int, siginfo_t*, void*);
  bool takesInfo;
};
Previous before[MaxSignal];

void OnEndingSignal(int signalNumber, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  for (int step = stepCount.load(std::memory_order_acquire) - 1; step >= 0; --step) steps[step]();
  const Previous& previous = before[signalNumber];
  if (previous.takesInfo) {
    previous.action(signalNumber, info, context);
  } else if (previous.handler == SIG_DFL) {
    // Blocked until this handler returns: then the default action ends the process.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
  } else {
    previous.handler(signalNumber);
  }
  errno = savedErrno;
}

// The handler put in front of what handles the signal now, unless it is there already
// or the signal is ignored.
void Chain(int signalNumber) {
  struct sigaction current {};
  if (signalNumber >= MaxSignal || sigaction(signalNumber, nullptr, &current) != 0) return;
  if (current.sa_flags & SA_SIGINFO) {
    if (current.sa_sigaction == OnEndingSignal) return;
  } else if (current.sa_handler == SIG_IGN) {
    return;
  }
  const bool takesInfo = (current.sa_flags & SA_SIGINFO) != 0;
  before[signalNumber] = {takesInfo ? nullptr : current.sa_handler, takesInfo ? current.sa_sigaction : nullptr, takesInfo};
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART | (current.sa_flags & SA_ONSTACK);
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void EndingSignalSet(sigset_t& set) {
  sigemptyset(&set);
  for (int signalNumber : SentEndingSignals) sigaddset(&set, signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) sigaddset(&set, signalNumber);
}

void RunBeforeEndingSignals(void (*last)()) {
  const int count = stepCount.load(std::memory_order_relaxed);
  bool known = false;
  for (int step = 0; step < count; ++step) known = known || steps[step] == last;
  if (!known && count < MaxSteps) {
    steps[count] = last;
    stepCount.store(count + 1, std::memory_order_release);
  }
  sigset_t sent;
  EndingSignalSet(sent);
  for (int signalNumber = 1; signalNumber < MaxSignal; ++signalNumber)
    if (sigismember(&sent, signalNumber) == 1) Chain(signalNumber);
  for (int signalNumber : ThreadEndingSignals) Chain(signalNumber);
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
