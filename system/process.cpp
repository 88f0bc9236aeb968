// Process services built over the platform's own: the same on every platform.
#include "system/clock.h"
#include "system/process.h"

namespace sys::process {

namespace {

int endExitCode = 0;
int endAfterMs = 0;

void EndWhenDue() {
  SleepMs(endAfterMs);
  EndProcess(endExitCode);
}

}  // namespace

void EndProcessAfter(int milliseconds, int exitCode) {
  endAfterMs = milliseconds;
  endExitCode = exitCode;
  StartThread(EndWhenDue);
}

}  // namespace sys::process
