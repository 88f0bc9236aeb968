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

void (*stopRequested)() = nullptr;

// Run on a thread the system starts for the event; returning from it would let Windows
// end the process at once, so the stop (which ends the process itself) is run here.
// Every user's log-off reaches a process in the services' session 0, which serves on:
// the log-off is not its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  DWORD session = 0;
  if (event == CTRL_LOGOFF_EVENT && ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0)
    return TRUE;
  stopRequested();
  return TRUE;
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

// The console window closed, the user logging off or the system shutting down stop the
// program in order, as SIGTERM does on POSIX; Windows ends the process when its time for
// the event is up. The break keys pass on to the console's handler and the system's.
// A console's stop events go to the handler only once it is set: nothing to hold.
void HoldStopRequests() {}

int WatchForStopRequest(void (*onStop)()) {
  stopRequested = onStop;
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) ? 0 : EINVAL;
}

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
