// The file services over the Win32 API: the module file name, CreateFileA and ReadFile.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "system/files.h"

namespace sys::files {

namespace {

constexpr DWORD ModuleNameRoom = 260;  // MAX_PATH

HANDLE PlatformHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

char DirectorySeparator() { return '\\'; }

size_t ProgramPath(char* buffer, size_t capacity) {
  char path[ModuleNameRoom];
  // The returned length counts, and a path that filled the room has no final NUL.
  DWORD length = GetModuleFileNameA(nullptr, path, ModuleNameRoom);
  if (length == 0 || length >= capacity) return 0;
  std::memcpy(buffer, path, length);
  buffer[length] = '\0';
  return length;
}

FileHandle OpenForReading(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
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

const char* ErrorText(int error) {
  static char text[32];
  snprintf(text, sizeof text, "error %d", error);
  return text;
}

bool IsMissing(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Windows has no root to keep apart from the program's own user.
bool OnlyTrustedCanChange(const char*, uint32_t, char*, size_t) { return true; }
FileHandle HoldForReading(const char* path) { return OpenForReading(path); }
FileHandle OpenHeld(FileHandle held) { return held; }

}  // namespace sys::files
