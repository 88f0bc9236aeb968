// The Windows service's settings beyond its registration: the Event Log's source and the
// events, the recovery actions, and the log folder only the service and the
// administrators may read. Every call that wine cannot show goes through Calls.
// sddl.h needs windows.h before it.
#include "system/windows_service_win32.h"

#include <sddl.h>

#include <cstring>

#include "system/files.h"
#include "text/wide_text.h"

namespace sys::service {

ServiceCalls Calls = {::RegisterEventSourceW, ::ReportEventW,    ::ChangeServiceConfig2W, ::RegCreateKeyExW,
                      ::RegSetValueExW,       ::RegDeleteKeyW,   ::CreateDirectoryW,      ::GetFileAttributesW,
                      ::GetNamedSecurityInfoW, ::SetNamedSecurityInfoW};

namespace {

constexpr DWORD RestartDelayMs = 60 * 1000;
constexpr DWORD ResetAfterSeconds = 24 * 60 * 60;
constexpr DWORD TypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

HANDLE eventSource = nullptr;

// The event type the message's severity (its two top bits) names.
WORD EventType(DWORD id) {
  switch (id >> 30) {
    case 3: return EVENTLOG_ERROR_TYPE;
    case 2: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;
  }
}

// UTF-8 as UTF-16, zero-ended; bytes that are no UTF-8 stand for themselves.
void WideText(const text::ShortText& line, wchar_t (&wide)[text::MaxTextLength + 1]) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  auto* units = reinterpret_cast<char16_t*>(wide);
  size_t count = text::Utf16FromUtf8(line.Data(), line.length, units, text::MaxTextLength);
  if (count == text::ConversionFailed) {
    for (count = 0; count < line.length; ++count) units[count] = line.bytes[count];
  }
  wide[count] = L'\0';
}

bool IsOwnAccount(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  const bool own = GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
                   EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
  CloseHandle(token);
  return own;
}

// Whether a folder that was there already may hold the log; one of the program's own
// account gets the folder's access (made so by an earlier version, it inherited the
// access of %ProgramData%, where every user may read).
bool TrustedFolder(const wchar_t* folder, PSECURITY_DESCRIPTOR access) {
  const DWORD attributes = Calls.getFileAttributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR found = nullptr;
  if (Calls.getNamedSecurityInfo(const_cast<wchar_t*>(folder), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                 nullptr, nullptr, nullptr, &found) != ERROR_SUCCESS)
    return false;
  bool trusted = owner != nullptr && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                      IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  if (!trusted && owner != nullptr && IsOwnAccount(owner)) {
    trusted = true;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(access, &present, &dacl, &defaulted) && present)
      Calls.setNamedSecurityInfo(const_cast<wchar_t*>(folder), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr);
  }
  LocalFree(found);
  return trusted;
}

}  // namespace

LSTATUS RegisterEventSource(const wchar_t* programPath) {
  HKEY key = nullptr;
  LSTATUS result = Calls.regCreateKeyEx(HKEY_LOCAL_MACHINE, EventSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  const DWORD pathBytes = static_cast<DWORD>((wcslen(programPath) + 1) * sizeof(wchar_t));
  result = Calls.regSetValueEx(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                               reinterpret_cast<const BYTE*>(programPath), pathBytes);
  if (result == ERROR_SUCCESS)
    result = Calls.regSetValueEx(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&TypesSupported),
                                 sizeof TypesSupported);
  RegCloseKey(key);
  return result;
}

LSTATUS RemoveEventSource() { return Calls.regDeleteKey(HKEY_LOCAL_MACHINE, EventSourceKey); }

void OpenEventLog() {
  if (eventSource == nullptr) eventSource = Calls.registerEventSource(nullptr, ServiceName);
}

void WriteEvent(DWORD id, const text::ShortText& text) {
  if (eventSource == nullptr) return;
  wchar_t wide[text::MaxTextLength + 1];
  WideText(text, wide);
  const wchar_t* strings[] = {wide};
  Calls.reportEvent(eventSource, EventType(id), 0, id, nullptr, 1, 0, strings, nullptr);
}

bool SetRecoveryActions(SC_HANDLE service) {
  SC_ACTION actions[] = {{SC_ACTION_RESTART, RestartDelayMs}, {SC_ACTION_RESTART, RestartDelayMs}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{ResetAfterSeconds, nullptr, nullptr, 3, actions};
  if (!Calls.changeServiceConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) return false;
  // A failed start ends with an exit code rather than a crash. Windows has the setting
  // since Vista; wine has none, and the actions above stand without it.
  SERVICE_FAILURE_ACTIONS_FLAG onExitCode{TRUE};
  Calls.changeServiceConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExitCode);
  return true;
}

bool LogFolderPath(wchar_t (&folder)[MAX_PATH]) {
  constexpr wchar_t Name[] = L"\\Relmark";
  constexpr DWORD room = MAX_PATH - 32;  // and the file's name after it
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", folder, room);
  if (length == 0 || length >= room) return false;
  std::memcpy(folder + length, Name, sizeof Name);
  return true;
}

FolderState PrepareLogFolder(const wchar_t* folder) {
  PSECURITY_DESCRIPTOR access = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(LogFolderAccess, SDDL_REVISION_1, &access, nullptr))
    return FolderState::Unavailable;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, access, FALSE};
  FolderState state = FolderState::Trusted;
  if (!Calls.createDirectory(folder, &attributes)) {
    if (GetLastError() != ERROR_ALREADY_EXISTS) state = FolderState::Unavailable;
    else if (!TrustedFolder(folder, access)) state = FolderState::Untrusted;
  }
  LocalFree(access);
  return state;
}

text::ShortText LastErrorText() { return text::ShortText(sys::files::ErrorText(static_cast<int>(GetLastError()))); }

}  // namespace sys::service
