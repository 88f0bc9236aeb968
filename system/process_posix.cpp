// Process services over POSIX: /dev/null, sigwait for SIGTERM, _exit.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "system/process.h"
#include "system/signals.h"
#include "system/thread.h"

namespace sys::process {

namespace {

sigset_t stopSignals;
void (*stopHandler)() = nullptr;

void WaitForStopSignal() {
  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  stopHandler();
}

}  // namespace

void FillStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, since those below it are open by now.
    int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != descriptor) close(opened);
  }
}

// Blocked from the start in the first thread: a SIGTERM that comes meanwhile stays
// pending until the watcher takes it. Threads started from then on block it whatever
// their creator's mask (system/thread.h), so only the watcher takes it.
void HoldStopRequests() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signals::StopSignal);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

int WatchForStopRequest(void (*onStop)()) {
  // Not held from the start, a stop request could have ended the process by its default
  // action meanwhile (the terminal's modes left set): the start is refused.
  sigset_t held;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &held) != 0 || sigismember(&held, signals::StopSignal) != 1) return EINVAL;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, signals::StopSignal);
  stopHandler = onStop;
  return StartThread(WaitForStopSignal);
}

void EndProcess(int exitCode) {
  // Every statement is on its way already; static destructors would race the server.
  DrainStandardError();
  _exit(exitCode);
}

int64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

void WriteStandardOutputLine(std::string_view line) {
  for (std::string_view part : {line, std::string_view("\n")}) {
    while (!part.empty()) {
      const ssize_t written = write(STDOUT_FILENO, part.data(), part.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      part.remove_prefix(static_cast<size_t>(written));
    }
  }
}

}  // namespace sys::process
