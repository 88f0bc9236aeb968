// The program's one kind of lock, shared by the console's callers and its own threads.
// std::mutex would do as well, but its failure path throws, and that alone links the C++
// runtime's exception support, unwinder and demangler into the program: code pages a
// resident service pays for. pthreads are there on both platforms (winpthreads on Win32).
#pragma once

#include <pthread.h>
#include <time.h>

#include <mutex>  // std::lock_guard over it

namespace sys {

struct Lock {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  void lock() { pthread_mutex_lock(&mutex); }
  void unlock() { pthread_mutex_unlock(&mutex); }
  // Whether the lock was had within `milliseconds`.
  bool TryLockFor(int milliseconds) {
    struct timespec until {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(&mutex, &until) == 0;
  }
};

}  // namespace sys
