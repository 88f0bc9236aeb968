// Process services over Win32: Sleep, the tick count and ExitProcess. Windows has no
// SIGTERM and no root to give up.
#include <windows.h>

#include "server/process.h"

namespace server::process {

namespace {

DWORD WINAPI RunThreadBody(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return 0;
}

}  // namespace

bool StartThread(void (*body)()) {
  HANDLE thread = CreateThread(nullptr, 64 * 1024, RunThreadBody, reinterpret_cast<void*>(body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

void SleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

// A Win32 console program is stopped by its break keys or by closing its window, both
// handled by the console.
void WatchForStopRequest(void (*)()) {}

void EndProcess(int exitCode) {
  // Every statement is on the screen already; static destructors would race the server.
  ExitProcess(static_cast<UINT>(exitCode));
}

void WaitForever() {
  for (;;) Sleep(INFINITE);
}

bool GiveUpRoot() { return true; }

}  // namespace server::process
