// The Windows service's settings that wine cannot show: its Event Log source and events,
// its recovery actions and its log folder's access, each through the table of calls with
// fakes in it; and the events' texts in RELMRKW.EXE's message table.
#include <windows.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/windows_service_win32.h"

#include "relmrkw_messages.h"

namespace {

using sys::service::Calls;
using sys::service::FolderState;

// Wide text made printable and comparable with plain literals. A code unit outside ASCII becomes
// '?', so two different texts can look alike here. The text must end in a NUL.
std::string Narrow(const wchar_t* wide) {
  std::string text;
  for (; *wide != L'\0'; ++wide) text += *wide < 0x80 ? static_cast<char>(*wide) : '?';
  return text;
}

// The system allocates the text and the caller frees it with LocalFree, so it is copied first. A
// SID that cannot be converted gives "?", which matches no expected entry.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  const std::string narrow = Narrow(text);
  LocalFree(text);
  return narrow;
}

// The allowing entries of an access list: "SID mask flags" each.
std::set<std::string> Entries(PACL acl) {
  std::set<std::string> entries;
  ACL_SIZE_INFORMATION size{};
  // A null list, which to Windows means access for everyone, gives the empty set here, so it can
  // never pass for FolderEntries.
  if (acl == nullptr || !GetAclInformation(acl, &size, sizeof size, AclSizeInformation)) return entries;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The header is the same for all kinds of entry, so its type may be read through this cast.
    // Mask and SidStart are read only once the type is known. An entry of another kind is put in
    // as a text of its own, which makes the comparison fail instead of passing unseen.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      entries.insert("not an allowing entry");
      continue;
    }
    char rest[40];
    std::snprintf(rest, sizeof rest, " %#lx %#x", static_cast<unsigned long>(allowed->Mask),
                  static_cast<unsigned>(allowed->Header.AceFlags));
    // The SID lies in the entry itself, beginning at SidStart, so that member's address is the
    // SID. A whole entry reads like "S-1-5-18 0x1f01ff 0x3"; in a set, the order of the entries
    // does not matter.
    entries.insert(SidText(&allowed->SidStart) + rest);
  }
  return entries;
}

// Full access, inherited by the folder's files and folders, for the system, the
// administrators and LocalService alone.
const std::set<std::string> FolderEntries = {"S-1-5-18 0x1f01ff 0x3", "S-1-5-32-544 0x1f01ff 0x3",
                                             "S-1-5-19 0x1f01ff 0x3"};

// ---- The Event Log source and the events ------------------------------------------------

struct RegistryRecord {
  // The fakes are plain functions with no context argument, so they leave what they saw in
  // globals, which a test empties before it begins. The vectors run in step: names[i], types[i]
  // and data[i] are one value.
  std::wstring created, deleted;
  std::vector<std::wstring> names;
  std::vector<DWORD> types;
  std::vector<std::vector<BYTE>> data;
} registry;

LSTATUS WINAPI FakeCreateKey(HKEY root, LPCWSTR key, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                             LPDWORD) {
  // The root is checked here and written into the text: a key made under any other root is
  // recorded as "?" and fails the comparison.
  registry.created = root == HKEY_LOCAL_MACHINE ? std::wstring(L"HKLM\\") + key : L"?";
  *result = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x4242));
  return ERROR_SUCCESS;
}
LSTATUS WINAPI FakeSetValue(HKEY, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  registry.names.emplace_back(name);
  registry.types.push_back(type);
  // The bytes are copied, as the caller's buffer need not outlive the call.
  registry.data.emplace_back(data, data + size);
  return ERROR_SUCCESS;
}
LSTATUS WINAPI FakeDeleteKey(HKEY root, LPCWSTR key) {
  registry.deleted = root == HKEY_LOCAL_MACHINE ? std::wstring(L"HKLM\\") + key : L"?";
  return ERROR_SUCCESS;
}

TEST(ServiceEventSource, IsRegisteredWithTheProgramsMessagesAndRemoved) {
  registry = {};
  // Calls is the table through which the service code reaches Windows, so a replaced entry keeps
  // the test off the real registry. The entries are not put back: a fake stays in the table after
  // its test.
  Calls.regCreateKeyEx = FakeCreateKey;
  Calls.regSetValueEx = FakeSetValue;
  Calls.regDeleteKey = FakeDeleteKey;
  const wchar_t program[] = L"C:\\Program Files\\Relmark\\RELMRKW.EXE";
  EXPECT_EQ(sys::service::RegisterEventSource(program), ERROR_SUCCESS);
  EXPECT_EQ(Narrow(registry.created.c_str()), "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Relmark");
  // An assertion and not an expectation, because the lines below index both values.
  ASSERT_EQ(registry.names.size(), 2u);
  EXPECT_EQ(Narrow(registry.names[0].c_str()), "EventMessageFile");
  EXPECT_EQ(registry.types[0], static_cast<DWORD>(REG_EXPAND_SZ));
  // The array's size counts the closing NUL, which a registry string is stored with. It is checked
  // before the next line, which reads the data up to that NUL.
  ASSERT_EQ(registry.data[0].size(), sizeof program);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(registry.data[0].data())), program);
  EXPECT_EQ(Narrow(registry.names[1].c_str()), "TypesSupported");
  EXPECT_EQ(registry.types[1], static_cast<DWORD>(REG_DWORD));
  ASSERT_EQ(registry.data[1].size(), sizeof(DWORD));
  EXPECT_EQ(*reinterpret_cast<const DWORD*>(registry.data[1].data()),
            static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));

  EXPECT_EQ(sys::service::RemoveEventSource(), ERROR_SUCCESS);
  // Both fakes write the key in the same form, so this holds only if the key removed is the very
  // one that was made.
  EXPECT_EQ(registry.deleted, registry.created);
}

struct EventRecord {
  WORD type;
  DWORD id;
  std::wstring text;
};
std::vector<EventRecord> events;
std::wstring sourceOpened;
const HANDLE FakeSource = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5151));

// A null server means this machine; any other is recorded as "?". The handle given back is only a
// mark that FakeReportEvent knows again.
HANDLE WINAPI FakeRegisterSource(LPCWSTR server, LPCWSTR source) {
  sourceOpened = server == nullptr ? source : L"?";
  return FakeSource;
}
BOOL WINAPI FakeReportEvent(HANDLE source, WORD type, WORD, DWORD id, PSID, WORD count, DWORD, LPCWSTR* strings,
                            LPVOID) {
  // A wrong call shows in the record: a handle other than FakeSource turns the type into 0xFFFF,
  // and a count of strings other than one turns the text into "?". So even the event of a stop,
  // whose text is empty, has to bring its one string.
  events.push_back({source == FakeSource ? type : WORD(0xFFFF), id, count == 1 ? strings[0] : L"?"});
  return TRUE;
}

TEST(ServiceEvents, CarryTheirTypeAndTextToTheEventLog) {
  Calls.registerEventSource = FakeRegisterSource;
  Calls.reportEvent = FakeReportEvent;
  // Comes after the fakes are in place and before the first WriteEvent, since the handle it gets
  // is the one the events must be reported with.
  sys::service::OpenEventLog();
  EXPECT_EQ(Narrow(sourceOpened.c_str()), "Relmark");
  // WriteEvent is given the id and the text alone, so the type expected here has to follow from
  // the id.
  const struct {
    DWORD id;
    text::ShortText text;
    WORD type;
    std::wstring wide;
  } cases[] = {
      {RELMARK_EVENT_STARTED, "Serving port 113 on IPv4 and IPv6", EVENTLOG_INFORMATION_TYPE,
       L"Serving port 113 on IPv4 and IPv6"},
      {RELMARK_EVENT_PROBLEM, "Cannot bind port 113: in use", EVENTLOG_WARNING_TYPE, L"Cannot bind port 113: in use"},
      {RELMARK_EVENT_FAILED, "1", EVENTLOG_ERROR_TYPE, L"1"},
      {RELMARK_EVENT_STOPPED, "", EVENTLOG_INFORMATION_TYPE, L""},
      // UTF-8 as UTF-16; bytes that are no UTF-8 as themselves.
      {RELMARK_EVENT_LOG_LINE, "\xC2\xB7\xC2\xB7 Relmark ended.", EVENTLOG_INFORMATION_TYPE, L"\u00B7\u00B7 Relmark ended."},
      {RELMARK_EVENT_NOTE, "caf\xE9", EVENTLOG_INFORMATION_TYPE, L"caf\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Emptied for each case, so that the size of 1 below means one report for this one call.
    events.clear();
    sys::service::WriteEvent(c.id, c.text);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, c.type);
    EXPECT_EQ(events[0].id, c.id);
    EXPECT_TRUE(events[0].text == c.wide) << Narrow(events[0].text.c_str());
  }
}

// Every event's text is in RELMRKW.EXE, as the Event Viewer reads it.
TEST(ServiceEvents, TheirTextsAreInTheProgramsMessageTable) {
  std::string path = RELMARK_PROGRAM_FILE;
  // A path that begins with '/' is one of the Unix host's: wine shows that file system as drive
  // Z:, so /build/x.exe becomes Z:/build/x.exe.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  // Loaded as data: the message table can be read, but nothing of the program runs.
  HMODULE program = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr) << path << ": " << GetLastError();
  const struct {
    DWORD id;
    const char* text;  // with "X" in place of %1
  } cases[] = {{RELMARK_EVENT_STARTED, "Relmark started. X."},
               {RELMARK_EVENT_SERVING, "X."},
               {RELMARK_EVENT_STOPPED, "Relmark stopped."},
               {RELMARK_EVENT_FAILED, "Relmark ended with exit code X."},
               {RELMARK_EVENT_PROBLEM, "X."},
               {RELMARK_EVENT_NOTE, "X."},
               {RELMARK_EVENT_LOG_LINE, "X"},
               {RELMARK_EVENT_FOLDER_UNTRUSTED, "The folder X was made by another user"},
               {RELMARK_EVENT_LOG_UNAVAILABLE, "Relmark cannot write its log file X:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last argument is an array of pointer-sized values and
    // not a va_list, hence the cast in the call. Its first element takes the place of %1.
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(L"X")};
    wchar_t message[1024];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, program, c.id,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), message, 1024,
                                        reinterpret_cast<va_list*>(inserts));
    // FormatMessageW returns 0 when it fails, as for an id the table does not have, and message
    // then holds nothing that could be compared.
    ASSERT_NE(length, 0u) << GetLastError();
    // rfind from position 0 asks only whether the message begins with the text. What follows it,
    // such as a line end or the rest of a longer explanation, is not compared.
    EXPECT_EQ(Narrow(message).rfind(c.text, 0), 0u) << Narrow(message);
  }
  FreeLibrary(program);
}

// ---- Recovery -----------------------------------------------------------------------------

struct ConfigRecord {
  DWORD resetSeconds = 0;
  std::vector<std::pair<SC_ACTION_TYPE, DWORD>> actions;
  bool command = false;
  // Starts at -1, so a flag that was never set differs from one set to 0 or 1.
  int flag = -1;
} config;
BOOL failActions = FALSE;

BOOL WINAPI FakeChangeConfig(SC_HANDLE, DWORD level, LPVOID info) {
  // The level says which structure info points to, so it decides the cast. The two levels come in
  // calls of their own, and config gathers what both bring.
  if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
    if (failActions) {
      // Set as the real call would, so the test can see whether SetRecoveryActions still leaves
      // this error for its caller.
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    const auto* failure = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
    config.resetSeconds = failure->dwResetPeriod;
    // Either a command to run or a message for a reboot counts; the test wants neither.
    config.command = failure->lpCommand != nullptr || failure->lpRebootMsg != nullptr;
    for (DWORD i = 0; i < failure->cActions; ++i) config.actions.emplace_back(failure->lpsaActions[i].Type, failure->lpsaActions[i].Delay);
  } else if (level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
    config.flag = static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures;
  }
  return TRUE;
}

TEST(ServiceRecovery, RestartsAfterAMinuteTwiceThenLeavesItForADay) {
  config = {};
  failActions = FALSE;
  Calls.changeServiceConfig2 = FakeChangeConfig;
  EXPECT_TRUE(sys::service::SetRecoveryActions(reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(0x77))));
  EXPECT_EQ(config.resetSeconds, 86400u);
  // Delays are in milliseconds, the reset period in seconds: 60000 is one minute, 86400 is 24 * 60
  // * 60. Windows repeats the last action for later failures, so the closing SC_ACTION_NONE also
  // holds for the fourth and those after it, until the count is reset.
  const std::vector<std::pair<SC_ACTION_TYPE, DWORD>> expected = {
      {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
  EXPECT_EQ(config.actions, expected);
  EXPECT_FALSE(config.command);
  // A stop with an exit code other than 0 is a failure too.
  EXPECT_EQ(config.flag, 1);

  config = {};
  // Now the first level is refused. The function must return false and not report success on the
  // strength of the flag, and the error code must outlast whatever it does before returning.
  failActions = TRUE;
  EXPECT_FALSE(sys::service::SetRecoveryActions(reinterpret_cast<SC_HANDLE>(static_cast<uintptr_t>(0x77))));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// ---- The log folder -----------------------------------------------------------------------

struct FolderCase {
  const char* name;
  // Any other value is the error CreateDirectory fails with. ERROR_ALREADY_EXISTS leads on to the
  // questions about the folder there; another error means there is no folder to ask about.
  DWORD createError;    // 0: made now
  DWORD attributes;     // of the folder there already
  // Either a SID or one of SDDL's two-letter names, as "BA" for the administrators; it goes behind
  // "O:" to make a descriptor.
  std::wstring owner;   // its owner in SDDL ("" when it cannot be read)
  FolderState state;
  bool accessSet;       // the folder's access put on the one there already
};

// The case the fakes answer for. It points into the test's own array, so it is good only while
// that test's loop runs.
const FolderCase* folderCase = nullptr;
std::set<std::string> madeWith, setTo;
bool madeProtected = false, setProtected = false;
int accessSetCount = 0;

BOOL WINAPI FakeCreateDirectory(LPCWSTR, LPSECURITY_ATTRIBUTES attributes) {
  if (folderCase->createError != 0) {
    SetLastError(folderCase->createError);
    return FALSE;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // If the caller gave no descriptor, or one without a DACL, nothing is recorded: madeProtected
  // stays false, madeWith stays empty, and the "made now" case fails.
  if (attributes != nullptr && GetSecurityDescriptorControl(attributes->lpSecurityDescriptor, &control, &revision) &&
      GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted) && present) {
    // A protected DACL takes no entries from the parent folder. Without that bit the three entries
    // could be right and the parent's would still be added to them.
    madeProtected = (control & SE_DACL_PROTECTED) != 0;
    madeWith = Entries(dacl);
  }
  return TRUE;
}
DWORD WINAPI FakeAttributes(LPCWSTR) { return folderCase->attributes; }
// Stands in for the call that reads the owner. The descriptor is allocated by the system's own
// converter and, as with the real call, is the caller's to free with LocalFree; the owner points
// into it and is good only until then.
DWORD WINAPI FakeGetSecurity(LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL*, PACL*,
                             PSECURITY_DESCRIPTOR* descriptor) {
  if (folderCase->owner.empty()) return ERROR_ACCESS_DENIED;
  const std::wstring sddl = L"O:" + folderCase->owner;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor, nullptr))
    return GetLastError();
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
  return ERROR_SUCCESS;
}
DWORD WINAPI FakeSetSecurity(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION information, PSID, PSID, PACL dacl, PACL) {
  // Counted, so that a folder whose access must be left alone can be told from one that was set.
  ++accessSetCount;
  // Both bits are needed: one says that a DACL is being set, the other that it is cut off from the
  // parent's entries.
  setProtected = (information & PROTECTED_DACL_SECURITY_INFORMATION) != 0 &&
                 (information & DACL_SECURITY_INFORMATION) != 0;
  setTo = Entries(dacl);
  return ERROR_SUCCESS;
}

// The SID of the account the test runs under, as text, for the case of a folder the program made
// itself.
std::wstring OwnAccount() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // The SID is written behind the TOKEN_USER and User.Sid points to it, so the buffer has room for
  // the longest SID as well, and is aligned for the structure at its start.
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  GetTokenInformation(token, TokenUser, user, sizeof user, &length);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text);
  std::wstring own = text;
  LocalFree(text);
  return own;
}

TEST(ServiceLogFolder, IsMadeForTheServiceAndAdministratorsAloneAndAnotherUsersIsNotTrusted) {
  Calls.createDirectory = FakeCreateDirectory;
  Calls.getFileAttributes = FakeAttributes;
  Calls.getNamedSecurityInfo = FakeGetSecurity;
  Calls.setNamedSecurityInfo = FakeSetSecurity;
  const std::wstring own = OwnAccount();
  // The "another user's" case rests on this: under that very account the folder would be the
  // program's own, and Trusted would be the right answer.
  ASSERT_NE(own, L"S-1-5-21-1-2-3-1001");
  const DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
  // Being there already is not enough for trust: the thing must be a real folder, neither a file
  // nor a reparse point, whose owner can be read and is the administrators, the system or the
  // program's own account. An owner of "BA" does not save the link or the file.
  const FolderCase cases[] = {
      {"made now", 0, 0, L"", FolderState::Trusted, false},
      {"the administrators'", ERROR_ALREADY_EXISTS, folder, L"BA", FolderState::Trusted, false},
      {"the system's", ERROR_ALREADY_EXISTS, folder, L"SY", FolderState::Trusted, false},
      // Made by the service itself before its access was set: every user may read it.
      {"the program's own account's", ERROR_ALREADY_EXISTS, folder, own, FolderState::Trusted, true},
      {"another user's", ERROR_ALREADY_EXISTS, folder, L"S-1-5-21-1-2-3-1001", FolderState::Untrusted, false},
      {"the users' group's", ERROR_ALREADY_EXISTS, folder, L"BU", FolderState::Untrusted, false},
      {"an owner that cannot be read", ERROR_ALREADY_EXISTS, folder, L"", FolderState::Untrusted, false},
      {"a link elsewhere", ERROR_ALREADY_EXISTS, folder | FILE_ATTRIBUTE_REPARSE_POINT, L"BA", FolderState::Untrusted,
       false},
      {"a file", ERROR_ALREADY_EXISTS, FILE_ATTRIBUTE_NORMAL, L"BA", FolderState::Untrusted, false},
      {"no way to make it", ERROR_ACCESS_DENIED, 0, L"", FolderState::Unavailable, false},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    folderCase = &c;
    // The records are globals, so what one case left would otherwise answer for the next: a folder
    // made without a descriptor could pass on the entries of an earlier one.
    madeWith.clear();
    setTo.clear();
    madeProtected = setProtected = false;
    accessSetCount = 0;
    EXPECT_EQ(sys::service::PrepareLogFolder(L"C:\\ProgramData\\Relmark"), c.state);
    // A new folder gets its access in the creating call itself, so there is no moment at which it
    // stands open with inherited entries, and no later call to set them is expected.
    if (c.createError == 0) {
      EXPECT_TRUE(madeProtected) << "inherits what %ProgramData% lets every user do";
      EXPECT_EQ(madeWith, FolderEntries);
    }
    // Access is set once, and only on the program's own folder. One of the administrators or the
    // system keeps what they gave it, and an untrusted one is not touched.
    EXPECT_EQ(accessSetCount, c.accessSet ? 1 : 0);
    if (c.accessSet) {
      EXPECT_TRUE(setProtected);
      EXPECT_EQ(setTo, FolderEntries);
    }
  }
}

}  // namespace
