// The Windows service as the manager runs it: /service hands the program to the
// manager's dispatcher, and the program's state goes to the manager and, as events, to
// the Event Log. Registration is in service_install_win32.cpp, the log in
// service_log_win32.cpp.
#include <atomic>

#include "system/thread.h"
#include "system/windows_service.h"
#include "system/windows_service_win32.h"

#include "relmrkw_messages.h"

namespace sys::service {

namespace {

constexpr char DefaultPort[] = "113";
// Above the program's stop bound (26 s), so that the manager waits for the orderly stop.
constexpr DWORD StopWaitHintMs = 30000;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
SRWLOCK statusLock = SRWLOCK_INIT;
// Whether the event that the server serves has been written (with the start's, or after).
bool servingTold = false;
std::atomic<bool> stopTold{false};
void (*stopHandler)() = nullptr;
int (*runProgram)(int, char**) = nullptr;
int programArgumentCount = 0;
char** programArguments = nullptr;

// Under statusLock: whether `state` may follow the state told last.
bool Follows(DWORD state) {
  // Once stopping, never back to running; stopped is the last word.
  return status.dwCurrentState == 0 || state == SERVICE_STOPPED ||
         (state == SERVICE_STOP_PENDING && status.dwCurrentState != SERVICE_STOPPED) ||
         (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_START_PENDING);
}

// Under statusLock.
void Tell(DWORD state, int exitCode, DWORD waitHintMs) {
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwCurrentState = state;
  // Stoppable while it starts too: the start takes the reply file, which may wait.
  const bool stoppable = state == SERVICE_START_PENDING || state == SERVICE_RUNNING;
  status.dwControlsAccepted = stoppable ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
  status.dwWaitHint = waitHintMs;
  SetServiceStatus(statusHandle, &status);
}

void Report(DWORD state, int exitCode, DWORD waitHintMs) {
  if (statusHandle == nullptr) return;
  AcquireSRWLockExclusive(&statusLock);
  if (Follows(state)) Tell(state, exitCode, waitHintMs);
  ReleaseSRWLockExclusive(&statusLock);
}

void RunStop(void*) { stopHandler(); }

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, 0, StopWaitHintMs);
      // The stop takes seconds, and this thread is the manager's: it runs on one of its own.
      if (stopHandler == nullptr || sys::StartThread(RunStop, nullptr) != 0) {
        ReportStopped(0);
        ExitProcess(0);
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  statusHandle = RegisterServiceCtrlHandlerExW(ServiceName, OnControl, nullptr);
  if (statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING, 0, 5000);
  OpenEventLog();
  OpenServiceLog();
  // Returns only when the start failed: every other end is the process's own.
  ReportStopped(runProgram(programArgumentCount, programArguments));
}

}  // namespace

bool HandleCommand(int argumentCount, char** arguments, int (*run)(int, char**), int& exitCode) {
  if (argumentCount < 2) return false;
  const char* command = arguments[1];
  if (lstrcmpiA(command, "/install") == 0) {
    exitCode = Install(argumentCount > 2 ? arguments[2] : DefaultPort);
    return true;
  }
  if (lstrcmpiA(command, "/uninstall") == 0) {
    exitCode = Uninstall();
    return true;
  }
  if (lstrcmpiA(command, "/service") != 0) return false;
  // The program sees what follows /service as if started with it: --parallel, if there,
  // then the port.
  runProgram = run;
  programArgumentCount = argumentCount - 1;
  programArguments = arguments + 1;
  static SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(ServiceName), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    // Started by hand rather than by the service manager.
    Say(text::ShortText("/service is for the service manager: ") + LastErrorText());
    exitCode = 1;
    return true;
  }
  exitCode = static_cast<int>(status.dwServiceSpecificExitCode);
  return true;
}

void ReportRunning(const text::ShortText& statusText, bool serving) {
  if (statusHandle == nullptr) return;
  AcquireSRWLockExclusive(&statusLock);
  const bool starting = status.dwCurrentState == SERVICE_START_PENDING;
  if (starting) Tell(SERVICE_RUNNING, 0, 0);
  const bool tellServing = serving && !servingTold && !starting && status.dwCurrentState == SERVICE_RUNNING;
  servingTold = servingTold || serving;
  ReleaseSRWLockExclusive(&statusLock);
  if (starting) WriteEvent(RELMARK_EVENT_STARTED, statusText);
  if (tellServing) WriteEvent(RELMARK_EVENT_SERVING, statusText);
}

void ReportStopPending() { Report(SERVICE_STOP_PENDING, 0, StopWaitHintMs); }

void ReportStopped(int exitCode) {
  if (statusHandle == nullptr) return;
  // Once: a forced end after a stop that hangs comes here a second time.
  if (!stopTold.exchange(true)) {
    FlushServiceLog();
    if (exitCode == 0) WriteEvent(RELMARK_EVENT_STOPPED, {});
    else WriteEvent(RELMARK_EVENT_FAILED, text::DecimalText(static_cast<uint32_t>(exitCode)));
  }
  Report(SERVICE_STOPPED, exitCode, 0);
}

void OnStopControl(void (*onStop)()) { stopHandler = onStop; }

}  // namespace sys::service
