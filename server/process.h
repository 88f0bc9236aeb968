// Process services the server needs: threads, waits, the stop signal, ending, giving up root.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace server::process {

// Serialises work between threads, through std::lock_guard. std::mutex would do as well,
// but its failure path throws, and that alone links the C++ runtime's exception support,
// unwinder and demangler into the program: code pages a resident service pays for.
struct Lock {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  void lock() { pthread_mutex_lock(&mutex); }
  void unlock() { pthread_mutex_unlock(&mutex); }
};

// Runs `body` on a detached thread of its own; false when none could be started.
bool StartThread(void (*body)());
void SleepMs(int milliseconds);
int64_t NowMs();
// From now on a stop request (SIGTERM) runs `onStop` on a thread of its own. Call it
// before any other thread is started, so that none of them takes the signal.
void WatchForStopRequest(void (*onStop)());
[[noreturn]] void EndProcess(int exitCode);
[[noreturn]] void WaitForever();
// Started as root, the program needs root only to bind: afterwards it runs as nobody.
// Returns false when it is root and could not change; does nothing for other users.
bool GiveUpRoot();

}  // namespace server::process
