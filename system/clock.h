// The program's one clock: milliseconds from a fixed point, waits, and waiting for ever.
#pragma once

#include <cstdint>

namespace sys {

int64_t NowMs();
void SleepMs(int milliseconds);
// For a thread that has nothing more to do until the process ends.
[[noreturn]] void WaitForever();

}  // namespace sys
