// Process services over POSIX: /dev/null, sigwait for SIGTERM, _exit, standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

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
  _exit(exitCode);
}

namespace {

// Lines standard error had no room for, told with the next one that has.
std::atomic<unsigned> droppedLines{0};

// The bytes, or none when standard error has no room for them now: a reader that does not
// read (a full pipe, a stopped terminal) must not hold the thread that writes.
bool WriteWithoutWaiting(const char* text, size_t length) {
  // A socket (the journal's stream) takes the flag for this call alone.
  ssize_t written = send(STDERR_FILENO, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (written < 0 && errno == ENOTSOCK) {
    // A pipe that polls writable has a free buffer, which takes a line of up to a page
    // whole; a file or a terminal with room takes it at once. O_NONBLOCK is not set: the
    // descriptor's description is shared with whoever else writes to it.
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return false;
    written = write(STDERR_FILENO, text, length);
  }
  return written == static_cast<ssize_t>(length);
}

}  // namespace

void WriteStandardError(const char* text, size_t length) {
  const unsigned dropped = droppedLines.exchange(0);
  if (dropped > 0) {
    char line[80];
    const char* level = journal::TakesStandardError() ? journal::LevelPrefix(journal::Level::Problem) : "";
    const int told =
        snprintf(line, sizeof line, "%srelmark: %u lines to standard error dropped, it was full\n", level, dropped);
    if (told <= 0 || !WriteWithoutWaiting(line, static_cast<size_t>(told))) {
      droppedLines.fetch_add(dropped + 1);
      return;
    }
  }
  if (!WriteWithoutWaiting(text, length)) droppedLines.fetch_add(1);
}

}  // namespace sys::process
