// The file services on Linux: the program's path, plain descriptors, and a path walked
// link by link.
#include <fcntl.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/files.h"

namespace sys::files {

char DirectorySeparator() { return '/'; }

namespace {

// Without /proc (a mount namespace or a chroot without it): the path the program was
// started by, as the kernel keeps it, made absolute against the directory it was
// started in (never left) and its links resolved, as the link would give it. A function
// of its own, so that its buffer is on the stack only then: the stack pages a start
// touches stay resident.
[[gnu::noinline]] size_t StartedPath(char* buffer, size_t capacity) {
  const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') {
    errno = ENOENT;
    return 0;
  }
  char resolved[PATH_MAX];
  if (realpath(started, resolved) == nullptr) return 0;
  const size_t length = strlen(resolved);
  if (length >= capacity) {
    errno = ENAMETOOLONG;
    return 0;
  }
  memcpy(buffer, resolved, length + 1);
  return length;
}

}  // namespace

size_t ProgramPath(char* buffer, size_t capacity) {
  // The link names the real file, links resolved, whatever the program was started as.
  const ssize_t length = readlink("/proc/self/exe", buffer, capacity);
  // readlink fills at most `capacity` and adds no NUL: a full buffer may hold a cut path,
  // which counts as unknown, never as a shorter path.
  if (length > 0 && static_cast<size_t>(length) < capacity) {
    buffer[length] = '\0';
    return static_cast<size_t>(length);
  }
  if (length > 0) {
    errno = ENAMETOOLONG;
    return 0;
  }
  return StartedPath(buffer, capacity);
}

namespace {

// The error of a path that names no regular file; no errno of the system's means it.
constexpr int NotRegularFileError = -1;

// `descriptor` when it is a regular file; otherwise closed, and NoFile with the error.
FileHandle RegularOnly(int descriptor) {
  if (descriptor < 0) return NoFile;
  struct stat status {};
  const bool known = fstat(descriptor, &status) == 0;
  if (known && S_ISREG(status.st_mode)) {
    // Opened without blocking; read as any file is (a network file system may honour it).
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return descriptor;
  }
  const int error = known ? NotRegularFileError : errno;
  close(descriptor);
  errno = error;
  return NoFile;
}

}  // namespace

// Without blocking: the open of a FIFO would wait for a writer, a device's for whatever
// the device waits for. Neither is read: only a regular file is.
FileHandle OpenForReading(const char* path) { return RegularOnly(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)); }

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

const char* ErrorText(int error) { return error == NotRegularFileError ? "not a regular file" : strerror(error); }

bool IsMissing(int error) { return error == ENOENT; }

namespace {

// What a path walk has still to go, links put in their place. The reply file's path is
// at most 255 long, and links longer than this are not followed: the walk stays small on
// the stack of a program whose idle memory counts.
constexpr size_t WalkRoom = 1024;
constexpr int MaxLinks = 40;  // as the kernel allows

// Whether one thing on the way is safe from others; the reason into `why` when not.
// `name` is the component as the walk met it.
bool Trusted(const char* name, const struct stat& status, uint32_t user, char* why, size_t capacity) {
  if (status.st_uid != 0 && status.st_uid != user) {
    snprintf(why, capacity, "%s belongs to user %u", name, static_cast<unsigned>(status.st_uid));
    return false;
  }
  // A link's own mode means nothing; a sticky directory lets others add entries but
  // replace only their own, and what is walked next is checked in turn.
  if (S_ISLNK(status.st_mode) || (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0)) return true;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    snprintf(why, capacity, "%s may be written by other users", name);
    return false;
  }
  return true;
}

// Puts `target` (a link's text) before what is still pending.
bool FollowLink(char (&pending)[WalkRoom], const char* target, size_t length) {
  const size_t rest = strlen(pending);
  if (length + 1 + rest + 1 > sizeof pending) return false;
  memmove(pending + length + 1, pending, rest + 1);
  memcpy(pending, target, length);
  pending[length] = '/';
  return true;
}

// Replaces the descriptor `held` with `next`, keeping errno.
void Replace(int& held, int next) {
  const int error = errno;
  if (held >= 0) close(held);
  held = next;
  errno = error;
}

// The descriptor of what `path` names, opened with O_PATH one component at a time from
// the root (a path is taken as absolute), no link followed by the kernel: each link is
// read through its own descriptor and its text walked in turn, so that every object
// checked is the one walked through and the last one is the one held (a regular file
// opened for reading). The path named as the walk met it, for the reasons.
int WalkTrusted(const char* path, uint32_t user, char* why, size_t capacity) {
  char pending[WalkRoom];
  char named[WalkRoom];  // the walked path, for the reasons
  size_t namedLength = 0;
  int links = 0;
  if (strlen(path) >= sizeof pending) {
    snprintf(why, capacity, "%s is too long to be checked", path);
    return -1;
  }
  strcpy(pending, path);
  struct stat status {};
  int directory = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  if (fstat(directory, &status) != 0 || !Trusted("/", status, user, why, capacity)) {
    Replace(directory, -1);
    return -1;
  }
  for (;;) {
    // The next component: empty ones and "." are skipped.
    char* next = pending;
    while (*next == '/') ++next;
    if (*next == '\0') return directory;
    char* end = strchr(next, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - next) : strlen(next);
    char component[WalkRoom];
    memcpy(component, next, length);
    component[length] = '\0';
    memmove(pending, next + length, strlen(next + length) + 1);
    if (strcmp(component, ".") == 0) continue;
    if (namedLength + 1 + length + 1 > sizeof named) {
      snprintf(why, capacity, "%s leads through a path too long to be checked", path);
      Replace(directory, -1);
      return -1;
    }
    named[namedLength] = '/';
    memcpy(named + namedLength + 1, component, length + 1);
    // ".." from a directory opened here is its real parent, no link in the way.
    const int opened = openat(directory, component, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0 || fstat(opened, &status) != 0) {
      if (opened >= 0) Replace(directory, opened);  // closes the one before, keeps errno
      Replace(directory, -1);
      return -1;
    }
    if (!Trusted(named, status, user, why, capacity)) {
      close(opened);
      Replace(directory, -1);
      return -1;
    }
    if (S_ISLNK(status.st_mode)) {
      char target[WalkRoom];
      const ssize_t got = readlinkat(opened, "", target, sizeof target);
      close(opened);
      if (++links > MaxLinks || got <= 0 || static_cast<size_t>(got) >= sizeof target ||
          !FollowLink(pending, target, static_cast<size_t>(got))) {
        snprintf(why, capacity, "%s leads through too many or too long links", path);
        Replace(directory, -1);
        return -1;
      }
      // An absolute target is walked from the root again, checked once more.
      if (target[0] == '/') {
        Replace(directory, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        namedLength = 0;
        if (directory < 0) return -1;
      }
      continue;
    }
    const bool more = strspn(pending, "/") != strlen(pending);
    if (more && !S_ISDIR(status.st_mode)) {
      close(opened);
      Replace(directory, -1);
      errno = ENOTDIR;
      return -1;
    }
    if (!more && S_ISREG(status.st_mode)) {
      // The file itself for reading, from the directory checked: no /proc is needed, and
      // it must be the one checked.
      close(opened);
      const int readable = openat(directory, component, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat reopened {};
      if (readable >= 0 && fstat(readable, &reopened) == 0 && reopened.st_dev == status.st_dev &&
          reopened.st_ino == status.st_ino) {
        Replace(directory, readable);
        return directory;
      }
      if (readable >= 0) {
        close(readable);
        snprintf(why, capacity, "%s changed while it was checked", named);
      }
      Replace(directory, -1);
      return -1;
    }
    namedLength += 1 + length;
    Replace(directory, opened);
  }
}

}  // namespace

FileHandle HoldIfTrusted(const char* path, uint32_t user, char* why, size_t capacity) {
  if (capacity > 0) why[0] = '\0';
  // A regular file comes back open for reading; anything else is refused at once.
  const int held = WalkTrusted(path, user, why, capacity);
  return held < 0 ? NoFile : RegularOnly(held);
}

// POSIX files are never locked against reading.
bool IsSharingViolation(int) { return false; }
int NameTooLongError() { return ENAMETOOLONG; }

}  // namespace sys::files
