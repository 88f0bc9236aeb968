// Threads and conditions over pthreads, the waits on CLOCK_MONOTONIC.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "system/clock.h"
#include "system/signals.h"
#include "system/thread.h"

namespace sys {

namespace {

// The deepest path of a thread (a reverse lookup through the files and the resolver, a
// console line) touches 16 kB of stack, thread data included; the default of 8 MB would
// be address space reserved for nothing. The sanitizers' redzones and fake frames need
// far more: their builds keep the default.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#elif defined(__has_feature)  // clang
constexpr bool AddressSanitized = __has_feature(address_sanitizer);
#else
constexpr bool AddressSanitized = false;
#endif
constexpr size_t ThreadStackBytes = AddressSanitized ? 0 : 64 * 1024;

// A thread's first malloc (the name service behind getpwnam and getnameinfo) would
// otherwise open an arena of its own: 64 MB reserved and pages resident for good. The
// threads take turns anyway, so one arena loses nothing. Set once, before the first thread.
void OneArena() { mallopt(M_ARENA_MAX, 1); }

struct Start {
  void (*body)(void*);
  void* argument;
};

// The signals in `blocked` blocked besides those every thread blocks.
int StartThreadBlocking(void (*body)(void*), void* argument, const sigset_t& blocked) {
  static pthread_once_t oneArena = PTHREAD_ONCE_INIT;
  pthread_once(&oneArena, OneArena);
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (ThreadStackBytes > 0) pthread_attr_setstacksize(&attributes, ThreadStackBytes);
  // pthread_create passes one pointer: the body and its argument travel as a pair, on
  // the heap until the thread has read them.
  // malloc rather than new, whose failure path would link the runtime's exception support.
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (start == nullptr) return ENOMEM;
  *start = Start{body, argument};
  // The new thread starts with its creator's mask: it takes neither the ending signals
  // nor the stop request, whichever thread starts it and whenever.
  sigset_t taken;
  signals::EndingSignalSet(taken);
  sigaddset(&taken, signals::StopSignal);
  sigset_t mask;
  sigorset(&mask, &taken, &blocked);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &mask, &previous);
  pthread_t thread;
  error = pthread_create(
      &thread, &attributes,
      [](void* given) -> void* {
        const Start taken = *static_cast<Start*>(given);
        std::free(given);
        taken.body(taken.argument);
        return nullptr;
      },
      start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) std::free(start);
  return error;
}

}  // namespace

int StartThread(void (*body)(void*), void* argument) {
  sigset_t none;
  sigemptyset(&none);
  return StartThreadBlocking(body, argument, none);
}

int StartThreadBlockingAllSignals(void (*body)(void*), void* argument) {
  sigset_t all;
  sigfillset(&all);
  return StartThreadBlocking(body, argument, all);
}

Condition::Condition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&condition_, &attributes);
  pthread_condattr_destroy(&attributes);
}

void Condition::Wait(Lock& lock) { pthread_cond_wait(&condition_, &lock.mutex); }

bool Condition::WaitUntil(Lock& lock, int64_t deadlineMs) {
  // sys::NowMs is CLOCK_MONOTONIC in milliseconds.
  const timespec at{static_cast<time_t>(deadlineMs / 1000), static_cast<long>(deadlineMs % 1000) * 1000000L};
  return pthread_cond_timedwait(&condition_, &lock.mutex, &at) != ETIMEDOUT;
}

void Condition::NotifyAll() { pthread_cond_broadcast(&condition_); }

}  // namespace sys
