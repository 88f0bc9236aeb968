// Threads that take an argument, and the wait of one thread for a change that another
// makes under a sys::Lock. The waits are measured on sys::NowMs's clock: a change of the
// wall clock stretches none of them.
#pragma once

#include <pthread.h>
#if !defined(_WIN32)
#include <signal.h>
#endif

#include <cstdint>

#include "system/lock.h"

namespace sys {

// Runs body(argument) on a detached thread of its own: 0, or the error number when none
// could be started. The thread takes none of the signals that end the process (see
// system/signals.h): those are left to the one thread that takes them.
int StartThread(void (*body)(void*), void* argument);
#if !defined(_WIN32)
// The same with the signals in `blocked` blocked as well.
int StartThreadBlocking(void (*body)(void*), void* argument, const sigset_t& blocked);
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
