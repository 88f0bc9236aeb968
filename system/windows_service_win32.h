// What the Windows service's files share: its names, the messages of /install and
// /uninstall, the log, and the calls it makes of the Event Log, of the service manager's
// recovery settings, of the registry and of the log folder's security. Those calls are
// a table that tests fill with fakes: wine's Event Log is a stub, and wine keeps neither
// recovery actions nor access control lists.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include "system/service_log.h"
#include "text/short_text.h"

namespace sys::service {

constexpr wchar_t ServiceName[] = L"Relmark";
// Where the Event Viewer finds the events' texts: RELMRKW.EXE's message table.
constexpr wchar_t EventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Relmark";

struct ServiceCalls {
  decltype(&::RegisterEventSourceW) registerEventSource;
  decltype(&::ReportEventW) reportEvent;
  decltype(&::ChangeServiceConfig2W) changeServiceConfig2;
  decltype(&::RegCreateKeyExW) regCreateKeyEx;
  decltype(&::RegSetValueExW) regSetValueEx;
  decltype(&::RegDeleteKeyW) regDeleteKey;
  decltype(&::CreateDirectoryW) createDirectory;
  decltype(&::GetFileAttributesW) getFileAttributes;
  decltype(&::GetNamedSecurityInfoW) getNamedSecurityInfo;
  decltype(&::SetNamedSecurityInfoW) setNamedSecurityInfo;
};
extern ServiceCalls Calls;

// ---- The Event Log ---------------------------------------------------------------------
// The source "Relmark" in the Application log, its texts in the program at `programPath`:
// 0, or the error.
LSTATUS RegisterEventSource(const wchar_t* programPath);
LSTATUS RemoveEventSource();
// Opened once by the service before its first event; without it events go nowhere.
void OpenEventLog();
// One event of the message table's `id` with `text` (UTF-8) in place of its %1.
void WriteEvent(DWORD id, const text::ShortText& text);

// ---- Recovery --------------------------------------------------------------------------
// After a failure the manager starts the service again after a minute, a second time
// likewise, then leaves it; a day without failure counts from the first again. A stop
// with an exit code other than 0 counts as a failure. False when the actions were not
// set (GetLastError says why).
bool SetRecoveryActions(SC_HANDLE service);

// ---- The log folder --------------------------------------------------------------------
// The folder's access: full for the system, the administrators and the service's account
// (LocalService), nothing for other users, none of it inherited from %ProgramData%. The
// log holds the addresses of clients.
constexpr wchar_t LogFolderAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;LS)";
enum class FolderState { Trusted, Untrusted, Unavailable };
// The folder made with that access, or, when it is there already, trusted if it is a
// folder of its own (no link elsewhere) that belongs to the system, the administrators or
// the account the program runs as; one of that account's own gets the access above.
FolderState PrepareLogFolder(const wchar_t* folder);
// %ProgramData%\Relmark, zero-ended; false when %ProgramData% is not there or too long.
bool LogFolderPath(wchar_t (&folder)[MAX_PATH]);

// ---- The service's own files -----------------------------------------------------------
// One line on standard output, for /install and /uninstall.
void Say(const text::ShortText& line);
text::ShortText LastErrorText();
int Install(const char* port);
int Uninstall();
// Standard output and error of the service: its lines into the log file, each dated,
// the file started anew at LogFileCap; what it tells on standard error as events.
void OpenServiceLog();
// What waits in either is written out, within a bound: the process ends next.
void FlushServiceLog();

}  // namespace sys::service
