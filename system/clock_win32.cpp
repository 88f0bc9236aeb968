// The clock over Win32: the tick count and Sleep.
#include <windows.h>

#include "system/clock.h"

namespace sys {

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

void SleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

void WaitForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace sys
