// The forced end of the process: after its time, whatever the other threads do, the
// hook runs and the process ends with the code it was given.
#include "system/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
