// Process services over Win32: threads and ExitProcess. Windows has no SIGTERM, no
// closed standard descriptors to fill and no root to give up.
#include <windows.h>

#include <cerrno>

#include "system/process.h"
#include "system/windows_service.h"

namespace sys::process {

namespace {

void (*stopRequested)() = nullptr;
// Without a screen (output redirected, or a wrapper's console) the break keys are how a
// service wrapper stops a console program: they stop it in order too.
bool breakStops = false;

// Run on a thread the system starts for the event; returning from it would let Windows
// end the process at once, so the stop (which ends the process itself) is run here.
// Every user's log-off reaches a process in the services' session 0, which serves on:
// the log-off is not its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && breakStops) {
    stopRequested();
    return TRUE;
  }
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  DWORD session = 0;
  if (event == CTRL_LOGOFF_EVENT && ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0)
    return TRUE;
  stopRequested();
  return TRUE;
}

}  // namespace

void FillStandardDescriptors() {}

// The console window closed, the user logging off or the system shutting down stop the
// program in order, as SIGTERM does on POSIX; Windows ends the process when its time for
// the event is up. With a screen, the break keys pass on to the console's handler and
// the system's; without one, they stop the program in order.
// A console's stop events go to the handler only once it is set: nothing to hold.
void HoldStopRequests() {}

int WatchForStopRequest(void (*onStop)()) {
  stopRequested = onStop;
  sys::service::OnStopControl(onStop);
  DWORD mode = 0;
  breakStops = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == FALSE;
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) ? 0 : EINVAL;
}

void EndProcess(int exitCode) {
  // Every statement is on the screen already; static destructors would race the server.
  DrainStandardError();
  sys::service::ReportStopped(exitCode);
  ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace sys::process
