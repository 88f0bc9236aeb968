// The Windows service: registration, removal, and the conversation with the service
// manager while it runs the program. Its log goes to a file under %ProgramData%\Relmark,
// where the service account may write and an administrator looks; the file starts anew,
// the old one kept beside it, once it has passed LogFileCap.
#include <windows.h>

#include <cstring>

#include "system/clock.h"
#include "system/files.h"
#include "system/thread.h"
#include "system/windows_service.h"
#include "text/short_text.h"
#include "text/wide_text.h"

namespace sys::service {

namespace {

constexpr wchar_t ServiceName[] = L"Relmark";
constexpr wchar_t DisplayName[] = L"Relmark ident responder";
constexpr wchar_t Description[] = L"Answers every client on its TCP port (113: ident) with the request line and the "
                                  L"lines of msgfile.txt beside RELMRKW.EXE.";
constexpr char DefaultPort[] = "113";
// Above the program's stop bound (26 s), so that the manager waits for the orderly stop.
constexpr DWORD StopWaitHintMs = 30000;
// How long /uninstall waits for a running service to stop.
constexpr int64_t UninstallStopWaitMs = 35000;
constexpr LONGLONG LogFileCap = 1024 * 1024;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
SRWLOCK statusLock = SRWLOCK_INIT;
void (*stopHandler)() = nullptr;
int (*runProgram)(int, char**) = nullptr;
int programArgumentCount = 0;
char** programArguments = nullptr;

// ---- Messages of /install and /uninstall -------------------------------------------

// One line on standard output: UTF-16 to a console, UTF-8 with CR LF to a file or pipe.
void Say(const text::ShortText& line) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(output, &mode)) {
    char16_t wide[text::MaxTextLength + 2];
    const size_t units =
        text::Utf16FromUtf8(reinterpret_cast<const char*>(line.bytes), line.length, wide, text::MaxTextLength);
    if (units == text::ConversionFailed) return;
    wide[units] = u'\r';
    wide[units + 1] = u'\n';
    WriteConsoleW(output, wide, static_cast<DWORD>(units + 2), &written, nullptr);
    return;
  }
  const text::ShortText ended = line + "\r\n";
  WriteFile(output, ended.bytes, ended.length, &written, nullptr);
}

text::ShortText Reason() { return text::ShortText(sys::files::ErrorText(static_cast<int>(GetLastError()))); }

// The manager, or nullptr after saying why (an account that is no administrator's, mostly).
SC_HANDLE OpenManager(DWORD access) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
  if (manager == nullptr)
    Say(text::ShortText("Unable to open the service manager: ") + Reason() + " (run it as administrator)");
  return manager;
}

bool IsPort(const char* text) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > 5) return false;
  for (size_t i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int Install(const char* port) {
  if (!IsPort(port)) {
    Say(text::ShortText("Not a port: ") + port);
    return 1;
  }
  // The service's command line: this program, quoted, with /service and the port. It
  // faces the network, so every connection is served on its own (--parallel).
  wchar_t command[MAX_PATH + 48];
  command[0] = L'"';
  const DWORD length = GetModuleFileNameW(nullptr, command + 1, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    Say("Unable to register the service: the program's path is longer than Windows allows a service");
    return 1;
  }
  wchar_t* end = command + 1 + length;
  for (const wchar_t* rest = L"\" /service --parallel "; *rest != L'\0';) *end++ = *rest++;
  for (const char* digit = port; *digit != '\0';) *end++ = static_cast<wchar_t>(*digit++);
  *end = L'\0';

  SC_HANDLE manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) return 1;
  // LocalService: no administrator's rights, which an ident responder never needs.
  SC_HANDLE service = CreateServiceW(manager, ServiceName, DisplayName, SERVICE_CHANGE_CONFIG, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command, nullptr, nullptr, nullptr,
                                     L"NT AUTHORITY\\LocalService", nullptr);
  if (service == nullptr) {
    const bool exists = GetLastError() == ERROR_SERVICE_EXISTS;
    Say(exists ? text::ShortText("The service Relmark is installed already (RELMRKW.EXE /uninstall removes it)")
               : text::ShortText("Unable to register the service: ") + Reason());
    CloseServiceHandle(manager);
    return 1;
  }
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(Description)};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  Say(text::ShortText("Service Relmark installed on port ") + port + ", started automatically with Windows; now: sc start Relmark");
  return 0;
}

// Stops the service if it runs, waiting for it within a bound; false when it is still
// running at the end.
bool StopAndWait(SC_HANDLE service) {
  SERVICE_STATUS now{};
  if (!QueryServiceStatus(service, &now)) return false;
  if (now.dwCurrentState == SERVICE_STOPPED) return true;
  if (now.dwCurrentState != SERVICE_STOP_PENDING) ControlService(service, SERVICE_CONTROL_STOP, &now);
  const int64_t giveUpAt = NowMs() + UninstallStopWaitMs;
  while (QueryServiceStatus(service, &now) && now.dwCurrentState != SERVICE_STOPPED && NowMs() < giveUpAt)
    SleepMs(250);
  return now.dwCurrentState == SERVICE_STOPPED;
}

int Uninstall() {
  SC_HANDLE manager = OpenManager(SC_MANAGER_CONNECT);
  if (manager == nullptr) return 1;
  SC_HANDLE service = OpenServiceW(manager, ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (service == nullptr) {
    const bool missing = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    Say(missing ? text::ShortText("The service Relmark is not installed")
                : text::ShortText("Unable to open the service Relmark: ") + Reason());
    CloseServiceHandle(manager);
    return 1;
  }
  int exitCode = 0;
  if (!StopAndWait(service)) {
    Say("The service Relmark did not stop: it is removed once it has");
  }
  if (!DeleteService(service)) {
    Say(text::ShortText("Unable to remove the service Relmark: ") + Reason());
    exitCode = 1;
  } else {
    Say("Service Relmark removed");
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return exitCode;
}

// ---- Running under the service manager ----------------------------------------------

void Report(DWORD state, int exitCode, DWORD waitHintMs) {
  if (statusHandle == nullptr) return;
  AcquireSRWLockExclusive(&statusLock);
  // Once stopping, never back to running; stopped is the last word.
  const bool later = status.dwCurrentState == 0 || state == SERVICE_STOPPED ||
                     (state == SERVICE_STOP_PENDING && status.dwCurrentState != SERVICE_STOPPED) ||
                     (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_START_PENDING);
  if (later) {
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwCurrentState = state;
    // Stoppable while it starts too: a port held at start may keep it pending for long.
    const bool stoppable = state == SERVICE_START_PENDING || state == SERVICE_RUNNING;
    status.dwControlsAccepted = stoppable ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    status.dwWaitHint = waitHintMs;
    SetServiceStatus(statusHandle, &status);
  }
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
        Report(SERVICE_STOPPED, 0, 0);
        ExitProcess(0);
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Standard output and error into the log file: the program writes its lines there as it
// does to any file.
void OpenLogFile() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", folder, MAX_PATH - 32);
  if (length == 0 || length >= MAX_PATH - 32) return;
  std::memcpy(folder + length, L"\\Relmark", 9 * sizeof(wchar_t));
  CreateDirectoryW(folder, nullptr);
  wchar_t path[MAX_PATH], old[MAX_PATH];
  const size_t folderLength = length + 8;
  std::memcpy(path, folder, folderLength * sizeof(wchar_t));
  std::memcpy(path + folderLength, L"\\relmark.log", 13 * sizeof(wchar_t));
  std::memcpy(old, path, (folderLength + 12) * sizeof(wchar_t));
  std::memcpy(old + folderLength + 12, L".1", 3 * sizeof(wchar_t));
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (GetFileAttributesExW(path, GetFileExInfoStandard, &facts) &&
      (static_cast<LONGLONG>(facts.nFileSizeHigh) << 32 | facts.nFileSizeLow) > LogFileCap)
    MoveFileExW(path, old, MOVEFILE_REPLACE_EXISTING);
  HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_OUTPUT_HANDLE, log);
  SetStdHandle(STD_ERROR_HANDLE, log);
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  statusHandle = RegisterServiceCtrlHandlerExW(ServiceName, OnControl, nullptr);
  if (statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING, 0, 5000);
  OpenLogFile();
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
    Say(text::ShortText("/service is for the service manager: ") + Reason());
    exitCode = 1;
    return true;
  }
  exitCode = static_cast<int>(status.dwServiceSpecificExitCode);
  return true;
}

void ReportRunning() { Report(SERVICE_RUNNING, 0, 0); }
void ReportStopPending() { Report(SERVICE_STOP_PENDING, 0, StopWaitHintMs); }
void ReportStopped(int exitCode) { Report(SERVICE_STOPPED, exitCode, 0); }
void OnStopControl(void (*onStop)()) { stopHandler = onStop; }

}  // namespace sys::service
