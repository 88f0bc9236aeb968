// Process services over POSIX: /dev/null, nanosleep, sigwait for SIGTERM, _exit, setuid.
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "server/process.h"

namespace server::process {

void FillStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, since those below it are open by now.
    int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != descriptor) close(opened);
  }
}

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

namespace {

// Why GiveUpRoot failed: the call and its error.
const char* failedRootCall = nullptr;
int failedRootError = 0;

bool Failed(const char* call, int error) {
  failedRootCall = call;
  failedRootError = error;
  return false;
}

}  // namespace

bool GiveUpRoot() {
  if (geteuid() != 0) return true;
  struct passwd* nobody = getpwnam("nobody");
  uid_t user = nobody ? nobody->pw_uid : 65534;
  gid_t group = nobody ? nobody->pw_gid : 65534;
  // The C library applies each change to every thread of the process.
  if (setgroups(0, nullptr) != 0) return Failed("setgroups", errno);
  if (setgid(group) != 0) return Failed("setgid", errno);
  if (setuid(user) != 0) return Failed("setuid", errno);
  // Not one of real, effective and saved may be left at 0.
  uid_t users[3];
  gid_t groups[3];
  if (getresuid(&users[0], &users[1], &users[2]) != 0) return Failed("getresuid", errno);
  if (getresgid(&groups[0], &groups[1], &groups[2]) != 0) return Failed("getresgid", errno);
  for (int i = 0; i < 3; ++i)
    if (users[i] == 0 || groups[i] == 0) return Failed("setuid", EPERM);
  return true;
}

void ReportGiveUpRootFailure() {
  if (failedRootCall == nullptr) return;
  char line[160];
  int length = snprintf(line, sizeof line, "relmark: cannot give up root: %s: %s\n", failedRootCall,
                        strerror(failedRootError));
  if (length <= 0) return;
  size_t count = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
  ssize_t ignored = write(STDERR_FILENO, line, count);
  (void)ignored;
}

}  // namespace server::process
