// Threads over CreateThread; conditions over winpthreads' (the lock is its mutex), waited
// for relative to the tick count: its absolute waits follow the wall clock.
#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "system/clock.h"
#include "system/thread.h"

namespace sys {

namespace {

struct Start {
  void (*body)(void*);
  void* argument;
};

DWORD WINAPI RunStart(void* given) {
  const Start taken = *static_cast<Start*>(given);
  std::free(given);
  taken.body(taken.argument);
  return 0;
}

}  // namespace

int StartThread(void (*body)(void*), void* argument) {
  // The deepest path of a thread touches about 16 kB of stack; 64 kB is reserved.
  // malloc rather than new, whose failure path would link the runtime's exception support.
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (start == nullptr) return ENOMEM;
  *start = Start{body, argument};
  HANDLE thread = CreateThread(nullptr, 64 * 1024, RunStart, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    std::free(start);
    return EAGAIN;
  }
  CloseHandle(thread);
  return 0;
}

Condition::Condition() { pthread_cond_init(&condition_, nullptr); }

void Condition::Wait(Lock& lock) { pthread_cond_wait(&condition_, &lock.mutex); }

bool Condition::WaitUntil(Lock& lock, int64_t deadlineMs) {
  const int64_t left = deadlineMs - NowMs();
  if (left <= 0) return false;
  const timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
  return pthread_cond_timedwait_relative_np(&condition_, &lock.mutex, &wait) != ETIMEDOUT;
}

void Condition::NotifyAll() { pthread_cond_broadcast(&condition_); }

}  // namespace sys
