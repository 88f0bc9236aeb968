// The forced end of the process: after its time, whatever the other threads do, the
// hook runs and the process ends with the code it was given. The stop request: held from
// the start, it runs the stop on its watcher's thread; not held, the watcher is refused.
#include "system/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "system/clock.h"

namespace {

void SayForcedEnd() {
  static const char line[] = "put back before the forced end\n";
  ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored;
}

TEST(EndProcessAfter, RunsItsHookThenEndsWithItsExitCode) {
  EXPECT_EXIT(
      {
        sys::process::EndProcessAfter(50, 3, SayForcedEnd);
        sys::WaitForever();
      },
      testing::ExitedWithCode(3), "put back before the forced end");
}

void StopWithFive() { _exit(5); }

TEST(WatchForStopRequest, HeldFromTheStartRunsTheStopOnItsOwnThread) {
  EXPECT_EXIT(
      {
        sys::process::HoldStopRequests();
        if (sys::process::WatchForStopRequest(StopWithFive) != 0) _exit(1);
        kill(getpid(), SIGTERM);
        sys::WaitForever();
      },
      testing::ExitedWithCode(5), "");
}

TEST(WatchForStopRequest, RefusedWhenStopRequestsWereNotHeld) {
  EXPECT_EXIT(
      {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        _exit(sys::process::WatchForStopRequest(StopWithFive) == EINVAL ? 9 : 1);
      },
      testing::ExitedWithCode(9), "");
}

}  // namespace
