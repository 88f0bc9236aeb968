// The clock over POSIX: CLOCK_MONOTONIC, nanosleep and pause.
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "system/clock.h"

namespace sys {

int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, so a 32-bit time_t cannot overflow.
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int milliseconds) {
  struct timespec remaining {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // A signal handler cuts the sleep short and `remaining` then holds the unslept time, so only
  // that is slept next.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void WaitForever() {
  // pause returns after a handled signal, hence the loop.
  for (;;) pause();
}

}  // namespace sys
