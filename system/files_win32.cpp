// The file services over the Win32 API's wide calls: paths are UTF-16 to the system, so
// a folder named outside the ANSI code page (a user profile in Cyrillic or CJK) is found.
// The rest of the program carries them as generalised UTF-8 (text/wide_text.h), which
// gives every UTF-16 path back unchanged.
#include <windows.h>

#include <cstring>

#include "system/files.h"
#include "text/short_text.h"
#include "text/wide_text.h"

namespace sys::files {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The longest path the wide calls take, 32767 units, and its NUL. Start-up alone
// asks for the program's path, so one buffer serves.
constexpr DWORD WidePathRoom = 32768;
char16_t programPath[WidePathRoom];
// Paths opened are the reply file's, at most 255 bytes: never more units than that.
constexpr size_t OpenPathRoom = 1024;

HANDLE PlatformHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
wchar_t* Wide(char16_t* units) { return reinterpret_cast<wchar_t*>(units); }

}  // namespace

char DirectorySeparator() { return '\\'; }

size_t ProgramPath(char* buffer, size_t capacity) {
  // A path that fills the room has been cut (and then has no NUL): such a path is
  // unknown, never a shorter one that would name a parent folder.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameW(nullptr, Wide(programPath), WidePathRoom);
  if (length == 0 || length >= WidePathRoom || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return 0;
  if (capacity == 0) return 0;
  const size_t bytes = text::Utf8FromUtf16(programPath, length, buffer, capacity - 1);
  if (bytes == text::ConversionFailed) return 0;
  buffer[bytes] = '\0';
  return bytes;
}

FileHandle OpenForReading(const char* path) {
  char16_t widePath[OpenPathRoom];
  const size_t units = text::Utf16FromUtf8(path, std::strlen(path), widePath, OpenPathRoom - 1);
  if (units == text::ConversionFailed) {
    SetLastError(ERROR_INVALID_NAME);
    return NoFile;
  }
  widePath[units] = u'\0';
  HANDLE file = CreateFileW(Wide(widePath), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE is all ones, as NoFile.
  if (file == INVALID_HANDLE_VALUE) return NoFile;
  return reinterpret_cast<FileHandle>(file);
}

int ReadBytes(FileHandle file, uint8_t* buffer, int size) {
  DWORD got = 0;
  if (!ReadFile(PlatformHandle(file), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return static_cast<int>(got);
}

void CloseFile(FileHandle file) { CloseHandle(PlatformHandle(file)); }

int LastError() { return static_cast<int>(GetLastError()); }

// The system's own text of the reason, in the user's language, as UTF-8 without its
// closing full stop and line end; "error N" when the system has none.
const char* ErrorText(int error) {
  static char text[512];
  wchar_t wide[256];
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error), 0, wide, sizeof wide / sizeof wide[0], nullptr);
  while (units > 0 && (wide[units - 1] == L'\r' || wide[units - 1] == L'\n' || wide[units - 1] == L' ' ||
                       wide[units - 1] == L'.'))
    --units;
  if (units > 0) {
    const size_t bytes =
        text::Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide), units, text, sizeof text - 1);
    if (bytes != text::ConversionFailed) {
      text[bytes] = '\0';
      return text;
    }
  }
  const text::ShortText number = text::DecimalText(static_cast<DWORD>(error));
  std::memcpy(text, "error ", 6);
  std::memcpy(text + 6, number.bytes, number.length);
  text[6 + number.length] = '\0';
  return text;
}

bool IsMissing(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool IsSharingViolation(int error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }
int NameTooLongError() { return ERROR_FILENAME_EXCED_RANGE; }

// Windows has no root to keep apart from the program's own user.
FileHandle HoldIfTrusted(const char* path, uint32_t, char* why, size_t capacity) {
  if (capacity > 0) why[0] = '\0';
  return OpenForReading(path);
}

}  // namespace sys::files
