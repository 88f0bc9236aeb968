// STUB, only until the Win32 console binding replaces console_platform.h: the console
// runs headless and writes its lines to standard output; there are no keys, so only the
// break keys end the program.
#include <windows.h>

#include "console/console_platform.h"

namespace console::platform {

bool OutputIsTerminal() { return false; }
bool InputIsTerminal() { return false; }
bool ReadScreenSize(int&, int&) { return false; }
void EnterTerminalModes(bool, bool) {}
void LeaveTerminalModes() {}
void ReEnterTerminalModes() {}
bool OutputReady() { return true; }
int TakeTerminalEvents() { return 0; }
void WatchTerminal(void (*)()) {}
void SetOutputStalled(bool) {}

size_t WriteOutput(const char* bytes, size_t count, int) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(count), &written, nullptr);
  return written;
}

int ReadInput(uint8_t*, int, int) { return -1; }

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

void WaitForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace console::platform
