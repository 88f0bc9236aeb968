// Process services over POSIX: nanosleep, sigwait for SIGTERM, _exit, setuid.
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "server/process.h"

namespace server::process {

void SleepMs(int milliseconds) {
  struct timespec remaining {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void WatchForStopRequest(void (*onStop)()) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  // Blocked here, and so in every thread started from now on; only the watcher takes it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([stop, onStop] {
    int received = 0;
    while (sigwait(&stop, &received) != 0) {
    }
    onStop();
  }).detach();
}

void EndProcess(int exitCode) {
  // Every statement is on its way already; static destructors would race the server.
  _exit(exitCode);
}

void EndProcessAfter(int milliseconds, int exitCode) {
  try {
    std::thread([milliseconds, exitCode] {
      SleepMs(milliseconds);
      EndProcess(exitCode);
    }).detach();
  } catch (const std::system_error&) {
  }
}

void WaitForever() {
  for (;;) pause();
}

bool GiveUpRoot() {
  if (geteuid() != 0) return true;
  struct passwd* nobody = getpwnam("nobody");
  uid_t user = nobody ? nobody->pw_uid : 65534;
  gid_t group = nobody ? nobody->pw_gid : 65534;
  if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) return false;
  return geteuid() != 0 && getuid() != 0;
}

}  // namespace server::process
