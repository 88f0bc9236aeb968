// The program's one kind of lock: the console's statements, the server's sockets.
// std::mutex would do as well, but its failure path throws, and that alone links the C++
// runtime's exception support, unwinder and demangler into the program: code pages a
// resident service pays for. pthreads are there on both platforms (winpthreads on Win32).
#pragma once

#include <pthread.h>

#include <mutex>  // std::lock_guard over it

namespace sys {

struct Lock {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  void lock() { pthread_mutex_lock(&mutex); }
  void unlock() { pthread_mutex_unlock(&mutex); }
};

}  // namespace sys
