// Process services over Win32: threads and ExitProcess. Windows has no SIGTERM, no
// closed standard descriptors to fill and no root to give up.
#include <windows.h>

#include <cerrno>
#include <ctime>

#include "system/clock.h"
#include "system/process.h"

namespace sys::process {

namespace {

DWORD WINAPI RunThreadBody(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return 0;
}

}  // namespace

void FillStandardDescriptors() {}

int StartThread(void (*body)()) {
  // The deepest path of a thread touches about 16 kB of stack; 64 kB is reserved.
  HANDLE thread = CreateThread(nullptr, 64 * 1024, RunThreadBody, reinterpret_cast<void*>(body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return EAGAIN;
  CloseHandle(thread);
  return 0;
}

// A Win32 console program is stopped by its break keys or by closing its window, both
// handled by the console.
int WatchForStopRequest(void (*)()) { return 0; }

void EndProcess(int exitCode) {
  // Every statement is on the screen already; static destructors would race the server.
  ExitProcess(static_cast<UINT>(exitCode));
}

bool GiveUpRoot() { return true; }
bool HasPrivilege() { return false; }
uint32_t TrustedUser() { return 0; }
void ReportGiveUpRootFailure() {}

void WriteStandardError(const char* text, size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace sys::process
