// Process services over POSIX: /dev/null, sigwait for SIGTERM, _exit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "system/process.h"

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

// Blocked from the start, and so in every thread started from then on: a SIGTERM that
// comes meanwhile stays pending until the watcher takes it; only the watcher does.
void HoldStopRequests() {
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

int WatchForStopRequest(void (*onStop)()) {
  HoldStopRequests();
  stopHandler = onStop;
  return StartThread(WaitForStopSignal);
}

void EndProcess(int exitCode) {
  // Every statement is on its way already; static destructors would race the server.
  DrainStandardError();
  _exit(exitCode);
}

}  // namespace sys::process
