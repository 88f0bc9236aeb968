// /install and /uninstall: the service registered with the manager, its recovery
// actions, its Event Log source and its log folder, and all of it removed again.
#include <cstring>

#include "system/clock.h"
#include "system/files.h"
#include "system/windows_service_win32.h"
#include "text/plain_number.h"
#include "text/wide_text.h"

namespace sys::service {

namespace {

constexpr wchar_t DisplayName[] = L"Relmark ident responder";
constexpr wchar_t Description[] = L"Answers every client on its TCP port (113: ident) with the request line and the "
                                  L"lines of msgfile.txt beside RELMRKW.EXE.";
// How long /uninstall waits for a running service to stop.
constexpr int64_t UninstallStopWaitMs = 35000;

// The manager, or nullptr after saying why (an account that is no administrator's, mostly).
SC_HANDLE OpenManager(DWORD access) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
  if (manager == nullptr)
    Say(text::ShortText("Unable to open the service manager: ") + LastErrorText() + " (run it as administrator)");
  return manager;
}

// A port of 1 to 65535 in decimal digits, or 0. Port 0 would let Windows choose another
// at every start, where clients could never find it.
uint16_t PortOf(const char* text) {
  const int64_t number = text::PlainNumber(text);
  return number >= 1 && number <= 65535 ? static_cast<uint16_t>(number) : 0;
}

// The settings beyond the registration: each one that cannot be made is told, and the
// service stays registered.
void SetUp(SC_HANDLE service, const wchar_t* programPath) {
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(Description)};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
  if (!SetRecoveryActions(service))
    Say(text::ShortText("Unable to set the service's recovery actions: ") + LastErrorText());
  const LSTATUS source = RegisterEventSource(programPath);
  if (source != ERROR_SUCCESS)
    Say(text::ShortText("Unable to register the service's Event Log source: ") +
        sys::files::ErrorText(static_cast<int>(source)));
  wchar_t folder[MAX_PATH];
  if (!LogFolderPath(folder)) return;
  const FolderState state = PrepareLogFolder(folder);
  if (state == FolderState::Untrusted)
    Say("The folder %ProgramData%\\Relmark was made by another user: the service logs to the Event Log instead "
        "until it is removed");
  else if (state == FolderState::Unavailable)
    Say(text::ShortText("Unable to make the folder %ProgramData%\\Relmark: ") + LastErrorText());
}

}  // namespace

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

int Install(const char* portText) {
  const uint16_t port = PortOf(portText);
  if (port == 0) {
    Say(text::ShortText("Not a port (1 to 65535): ") + portText);
    return 1;
  }
  const text::ShortText portDigits = text::DecimalText(port);
  // The service's command line: this program, quoted, with /service and the port. It
  // faces the network, so every connection is served on its own (--parallel).
  wchar_t command[MAX_PATH + 48];
  command[0] = L'"';
  const DWORD length = GetModuleFileNameW(nullptr, command + 1, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    Say("Unable to register the service: the program's path is longer than Windows allows a service");
    return 1;
  }
  wchar_t programPath[MAX_PATH];
  std::memcpy(programPath, command + 1, length * sizeof(wchar_t));
  programPath[length] = L'\0';
  wchar_t* end = command + 1 + length;
  for (const wchar_t* rest = L"\" /service --parallel "; *rest != L'\0';) *end++ = *rest++;
  for (int i = 1; i <= portDigits.Length(); ++i) *end++ = static_cast<wchar_t>(portDigits.At(i));
  *end = L'\0';

  SC_HANDLE manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) return 1;
  // LocalService: no administrator's rights, which an ident responder never needs.
  // Restarting it is a recovery action: that takes the right to start it.
  SC_HANDLE service = CreateServiceW(manager, ServiceName, DisplayName, SERVICE_CHANGE_CONFIG | SERVICE_START,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command,
                                     nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", nullptr);
  if (service == nullptr) {
    const bool exists = GetLastError() == ERROR_SERVICE_EXISTS;
    Say(exists ? text::ShortText("The service Relmark is installed already (RELMRKW.EXE /uninstall removes it)")
               : text::ShortText("Unable to register the service: ") + LastErrorText());
    CloseServiceHandle(manager);
    return 1;
  }
  SetUp(service, programPath);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  Say(text::ShortText("Service Relmark installed on port ") + portDigits +
      ", started automatically with Windows; now: sc start Relmark");
  return 0;
}

namespace {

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

}  // namespace

int Uninstall() {
  SC_HANDLE manager = OpenManager(SC_MANAGER_CONNECT);
  if (manager == nullptr) return 1;
  SC_HANDLE service = OpenServiceW(manager, ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (service == nullptr) {
    const bool missing = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    Say(missing ? text::ShortText("The service Relmark is not installed")
                : text::ShortText("Unable to open the service Relmark: ") + LastErrorText());
    CloseServiceHandle(manager);
    return 1;
  }
  int exitCode = 0;
  if (!StopAndWait(service)) {
    Say("The service Relmark did not stop: it is removed once it has");
  }
  if (!DeleteService(service)) {
    Say(text::ShortText("Unable to remove the service Relmark: ") + LastErrorText());
    exitCode = 1;
  } else {
    // Its log stays for the administrator to read; its events can no longer be shown.
    RemoveEventSource();
    Say("Service Relmark removed");
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return exitCode;
}

}  // namespace sys::service
