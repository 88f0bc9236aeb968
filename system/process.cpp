// Process services built over the platform's own: the same on every platform.
#include "system/clock.h"
#include "system/process.h"
#include "system/thread.h"

namespace sys::process {

namespace {

int endExitCode = 0;
int endAfterMs = 0;
void (*endHook)() = nullptr;

void RunPlain(void* body) { reinterpret_cast<void (*)()>(body)(); }

void EndWhenDue() {
  SleepMs(endAfterMs);
  endHook();
  EndProcess(endExitCode);
}

}  // namespace

int StartThread(void (*body)()) { return sys::StartThread(RunPlain, reinterpret_cast<void*>(body)); }

void EndProcessAfter(int milliseconds, int exitCode, void (*beforeEnd)()) {
  endAfterMs = milliseconds;
  endExitCode = exitCode;
  endHook = beforeEnd;
  StartThread(EndWhenDue);
}

}  // namespace sys::process
