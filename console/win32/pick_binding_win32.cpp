// The Win32 console binding picked: the console window when standard output is one,
// headless lines otherwise (redirected, or started without a console).
#include <windows.h>

#include "console/console.h"
#include "console/console_binding.h"
#include "console/win32/bindings.h"

namespace console {

bool win32::OutputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

// The console's handles need no rights that are given up later.
void PreparePlatformOutput() {}

const ConsoleBinding& PickPlatformBinding(ConsoleFacts& facts) {
  win32::StartConsoleKeys();
  if (win32::OutputIsConsole()) return win32::StartConsoleWindowBinding(facts);
  return win32::StartHeadlessBinding(facts);
}

bool OwnsItsWindow() {
  DWORD processes[2];
  return ShowsScreen() && GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace console
