// The file services on Linux: the program's path from /proc, plain descriptors, and a
// path walked link by link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

int LastError() { return errno; }

const char* ErrorText(int error) { return strerror(error); }

bool IsMissing(int error) { return error == ENOENT; }

namespace {

// What a path walk has still to go and what it has walked, links resolved. The reply
// file's path is at most 255 long, and links longer than these are not followed: the
// walk stays small on the stack of a program whose idle memory counts.
constexpr size_t WalkRoom = 1024;
struct PathWalk {
  char pending[WalkRoom];  // components still to walk, '/'-separated
  char walked[WalkRoom];   // no link in it: ".." in it means the real parent
  size_t walkedLength;
  int links;
};

// Whether one thing on the way is safe from others; the reason into `why` when not.
bool Trusted(const char* path, const struct stat& status, uint32_t user, char* why, size_t capacity) {
  if (status.st_uid != 0 && status.st_uid != user) {
    snprintf(why, capacity, "%s belongs to user %u", path, static_cast<unsigned>(status.st_uid));
    return false;
  }
  // A link's own mode means nothing; a sticky directory lets others add entries but
  // replace only their own, and what is walked next is checked in turn.
  if (S_ISLNK(status.st_mode) || (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0)) return true;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    snprintf(why, capacity, "%s may be written by other users", path);
    return false;
  }
  return true;
}

// Puts `target` (a link's text) before what is still pending.
bool FollowLink(PathWalk& walk, const char* target, size_t length) {
  const size_t rest = strlen(walk.pending);
  if (length + 1 + rest + 1 > sizeof walk.pending) return false;
  memmove(walk.pending + length + 1, walk.pending, rest + 1);
  memcpy(walk.pending, target, length);
  walk.pending[length] = '/';
  if (target[0] == '/') walk.walkedLength = 0;  // from the root again
  return true;
}

}  // namespace

bool OnlyTrustedCanChange(const char* path, uint32_t user, char* why, size_t capacity) {
  constexpr int MaxLinks = 40;  // as the kernel allows
  PathWalk walk;
  walk.walkedLength = 0;
  walk.links = 0;
  if (strlen(path) >= sizeof walk.pending) {
    snprintf(why, capacity, "%s is too long to be checked", path);
    return false;
  }
  strcpy(walk.pending, path);
  struct stat status {};
  if (lstat("/", &status) != 0 || !Trusted("/", status, user, why, capacity)) return false;
  for (;;) {
    // The next component: empty ones and "." are skipped.
    char* next = walk.pending;
    while (*next == '/') ++next;
    if (*next == '\0') return true;
    char* end = strchr(next, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - next) : strlen(next);
    const bool here = length == 1 && next[0] == '.';
    if (walk.walkedLength + 1 + length + 1 > sizeof walk.walked) {
      snprintf(why, capacity, "%s leads through a path too long to be checked", path);
      return false;
    }
    walk.walked[walk.walkedLength] = '/';
    memcpy(walk.walked + walk.walkedLength + 1, next, length);
    walk.walked[walk.walkedLength + 1 + length] = '\0';
    memmove(walk.pending, next + length, strlen(next + length) + 1);
    if (here) continue;
    if (lstat(walk.walked, &status) != 0) return errno == ENOENT;
    if (!Trusted(walk.walked, status, user, why, capacity)) return false;
    if (!S_ISLNK(status.st_mode)) {
      walk.walkedLength += 1 + length;
      continue;
    }
    char target[WalkRoom];
    const ssize_t got = readlink(walk.walked, target, sizeof target);
    if (++walk.links > MaxLinks || got <= 0 || static_cast<size_t>(got) >= sizeof target ||
        !FollowLink(walk, target, static_cast<size_t>(got))) {
      snprintf(why, capacity, "%s leads through too many or too long links", path);
      return false;
    }
  }
}

FileHandle HoldForReading(const char* path) {
  int held = open(path, O_PATH | O_CLOEXEC);
  if (held < 0) return NoFile;
  struct stat status {};
  if (fstat(held, &status) != 0 || !S_ISREG(status.st_mode)) return held;
  return OpenHeld(held);
}

// Through /proc the held file itself is opened, whatever its path names by now.
FileHandle OpenHeld(FileHandle held) {
  if (held == NoFile || (fcntl(static_cast<int>(held), F_GETFL) & O_PATH) == 0) return held;
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", static_cast<int>(held));
  const int opened = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  const int error = errno;
  close(static_cast<int>(held));
  errno = error;
  return opened < 0 ? NoFile : opened;
}

// POSIX files are never locked against reading.
bool IsSharingViolation(int) { return false; }
int NameTooLongError() { return ENAMETOOLONG; }

}  // namespace sys::files
