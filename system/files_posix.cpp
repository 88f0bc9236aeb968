// The file services on Linux: the program's path from /proc, and plain descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/files.h"

namespace sys::files {

char DirectorySeparator() { return '/'; }

size_t ProgramPath(char* buffer, size_t capacity) {
  // The link names the real file, links resolved, whatever the program was started as.
  ssize_t length = readlink("/proc/self/exe", buffer, capacity);
  // readlink fills at most `capacity` and adds no NUL: a full buffer may hold a cut path,
  // which counts as unknown, never as a shorter path.
  if (length <= 0 || static_cast<size_t>(length) >= capacity) return 0;
  buffer[length] = '\0';
  return static_cast<size_t>(length);
}

FileHandle OpenForReading(const char* path) {
  int fileDescriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return fileDescriptor < 0 ? NoFile : fileDescriptor;
}

int ReadBytes(FileHandle file, uint8_t* buffer, int size) {
  ssize_t got;
  do got = read(static_cast<int>(file), buffer, static_cast<size_t>(size));
  while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

void CloseFile(FileHandle file) {
  if (file != NoFile) close(static_cast<int>(file));
}

}  // namespace sys::files
