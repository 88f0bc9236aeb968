// The service's standard output and error. Each is a pipe that a thread of its own
// reads: output lines go into %ProgramData%\Relmark\relmark.log, each begun with the
// local date and time, and the file starts anew before it would pass LogFileCap (the one
// before kept as relmark.log.1); error lines, the problems the program tells, become
// events. Without a folder that can be trusted, or a file that opens, the log lines
// become events as well.
#include <cstring>

#include "system/windows_service_win32.h"
#include "text/wide_text.h"

#include "relmrkw_messages.h"

namespace sys::service {

namespace {

constexpr DWORD PipeRoom = 64 * 1024;
// How long the end waits for either thread to have written what came before it.
constexpr DWORD FlushWaitMs = 1000;
constexpr char LineEnd[] = "\r\n";

struct Reader {
  void (*take)(const char* bytes, size_t length) = nullptr;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  HANDLE flushed = nullptr;
  LineCutter cutter;
  char block[4096];
};

wchar_t logPath[MAX_PATH];
wchar_t oldLogPath[MAX_PATH];
HANDLE logFile = INVALID_HANDLE_VALUE;
uint64_t logSize = 0;

text::ShortText Utf8Text(const wchar_t* path) {
  char bytes[text::MaxTextLength];
  const size_t length = text::Utf8FromUtf16(reinterpret_cast<const char16_t*>(path), wcslen(path), bytes, sizeof bytes);
  return length == text::ConversionFailed ? text::ShortText() : text::ShortText(bytes, length);
}

void OpenLogFile() {
  logFile = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  logSize = logFile != INVALID_HANDLE_VALUE && GetFileSizeEx(logFile, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// The file is closed to be renamed: one that a reader keeps open without sharing its
// deletion is kept on, and tried again at the next line.
void StartAnew() {
  CloseHandle(logFile);
  MoveFileExW(logPath, oldLogPath, MOVEFILE_REPLACE_EXISTING);
  OpenLogFile();
}

void TakeOutputLine(const char* bytes, size_t length) {
  if (logFile == INVALID_HANDLE_VALUE) {
    if (length > 0) WriteEvent(RELMARK_EVENT_LOG_LINE, text::ShortText(bytes, length));
    return;
  }
  static char line[StampLength + LineCutter::Room + sizeof LineEnd];
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[StampLength];
  Stamp(LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond}, stamp);
  std::memcpy(line, stamp, StampLength);
  std::memcpy(line + StampLength, bytes, length);
  const size_t total = StampLength + length + sizeof LineEnd - 1;
  std::memcpy(line + StampLength + length, LineEnd, sizeof LineEnd - 1);
  if (StartsAnew(logSize, total)) StartAnew();
  DWORD written = 0;
  if (logFile != INVALID_HANDLE_VALUE && WriteFile(logFile, line, static_cast<DWORD>(total), &written, nullptr))
    logSize += written;
}

void TakeErrorLine(const char* bytes, size_t length) {
  if (length == 0) return;
  text::ShortText eventText;
  const EventKind kind = EventOfErrorLine(bytes, length, eventText);
  WriteEvent(kind == EventKind::Information ? RELMARK_EVENT_NOTE : RELMARK_EVENT_PROBLEM, eventText);
}

// Zero at start, their buffers no part of the program's file.
Reader output;
Reader errors;

void SinkLine(void* context, const char* bytes, size_t length) { static_cast<Reader*>(context)->take(bytes, length); }
void SinkFlushed(void* context) { SetEvent(static_cast<Reader*>(context)->flushed); }

DWORD WINAPI Read(void* context) {
  Reader& reader = *static_cast<Reader*>(context);
  const LineSink sink{SinkLine, SinkFlushed, &reader};
  for (DWORD got = 0; ReadFile(reader.readEnd, reader.block, sizeof reader.block, &got, nullptr);)
    CutLines(reader.cutter, reader.block, got, sink);
  return 0;
}

// The pipe made and its thread started, or nothing (the stream then goes nowhere).
bool Start(Reader& reader, void (*take)(const char*, size_t)) {
  reader.take = take;
  reader.flushed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (reader.flushed == nullptr || !CreatePipe(&reader.readEnd, &reader.writeEnd, nullptr, PipeRoom)) return false;
  // A small stack: the thread only copies bytes on.
  HANDLE thread = CreateThread(nullptr, 64 * 1024, Read, &reader, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    CloseHandle(reader.writeEnd);
    reader.writeEnd = nullptr;
    return false;
  }
  CloseHandle(thread);
  return true;
}

// The log file's paths, and whether its folder may hold it (told as an event if not).
bool PrepareLogPaths() {
  wchar_t folder[MAX_PATH];
  if (!LogFolderPath(folder)) return false;
  const size_t folderLength = wcslen(folder);
  std::memcpy(logPath, folder, folderLength * sizeof(wchar_t));
  std::memcpy(logPath + folderLength, L"\\relmark.log", sizeof L"\\relmark.log");
  std::memcpy(oldLogPath, logPath, (folderLength + 12) * sizeof(wchar_t));
  std::memcpy(oldLogPath + folderLength + 12, L".1", sizeof L".1");
  const FolderState state = PrepareLogFolder(folder);
  if (state == FolderState::Trusted) return true;
  WriteEvent(state == FolderState::Untrusted ? RELMARK_EVENT_FOLDER_UNTRUSTED : RELMARK_EVENT_LOG_UNAVAILABLE,
             Utf8Text(folder));
  return false;
}

}  // namespace

void OpenServiceLog() {
  if (PrepareLogPaths()) {
    OpenLogFile();
    if (logFile == INVALID_HANDLE_VALUE) WriteEvent(RELMARK_EVENT_LOG_UNAVAILABLE, Utf8Text(logPath));
  }
  if (Start(output, TakeOutputLine)) SetStdHandle(STD_OUTPUT_HANDLE, output.writeEnd);
  if (Start(errors, TakeErrorLine)) SetStdHandle(STD_ERROR_HANDLE, errors.writeEnd);
}

void FlushServiceLog() {
  // Every writer has written what it had: a NUL after it comes back as the sign that
  // all before it has been taken.
  for (Reader* reader : {&output, &errors}) {
    DWORD written = 0;
    if (reader->writeEnd != nullptr && WriteFile(reader->writeEnd, "", 1, &written, nullptr))
      WaitForSingleObject(reader->flushed, FlushWaitMs);
  }
}

}  // namespace sys::service
