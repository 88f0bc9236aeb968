// Threads that take an argument, and the wait of one thread for a change that another
// makes under a sys::Lock. The waits are measured on sys::NowMs's clock: a change of the
// wall clock stretches none of them.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "system/lock.h"

namespace sys {

// The program's thread starters, one place for all of them. Each runs its body on a
// detached thread of its own: 0, or the error number when none could be started.
//
// StartThread: the thread takes none of the signals sent to end the process nor the stop
// request (system/signals.h), whatever its creator's mask: those are left to the threads
// that take them. It takes its own faults, and may run the terminal's resize and continue.
int StartThread(void (*body)(void*), void* argument);
inline int StartThread(void (*body)()) {
  return StartThread([](void* plain) { reinterpret_cast<void (*)()>(plain)(); }, reinterpret_cast<void*>(body));
}
#if !defined(_WIN32)
// StartThreadBlockingAllSignals: the thread takes no signal at all but its own faults
// (which the kernel delivers all the same): for one that must never run a handler (the
// binder, system/privilege.h).
int StartThreadBlockingAllSignals(void (*body)(void*), void* argument);
#endif

class Condition {
 public:
  Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // With `lock` held: lets it go until NotifyAll (or a spurious wake), then holds it
  // again. Callers test what they wait for in a loop.
  void Wait(Lock& lock);
  // The same, up to sys::NowMs() == deadlineMs: false once that has passed.
  bool WaitUntil(Lock& lock, int64_t deadlineMs);
  void NotifyAll();

 private:
  pthread_cond_t condition_;
};

}  // namespace sys
