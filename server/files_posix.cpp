// The file services on Linux: the program's path from /proc, and plain descriptors.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/files.h"

namespace server::files {

char DirectorySeparator() { return '/'; }

size_t ProgramPath(char* buffer, size_t capacity) {
  // The link names the real file, links resolved, whatever the program was started as.
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // A full buffer may hold a cut path: a longer one is unknown, never shortened.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return 0;
  size_t size = static_cast<size_t>(length);
  if (size + 1 > capacity) return 0;
  std::memcpy(buffer, path, size);
  buffer[size] = '\0';
  return size;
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

}  // namespace server::files
