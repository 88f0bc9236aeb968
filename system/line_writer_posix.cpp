// Descriptors as the line writer's sinks: plain writes from its own thread, which may
// block as long as the output does, and, where the output allows one, a write that cannot
// block for whoever offers a line while the thread is idle.
#include "system/line_writer_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sys {

namespace {

DescriptorOutput standardOutput{STDOUT_FILENO};
DescriptorOutput standardError{STDERR_FILENO};

long WriteDescriptor(void* context, const char* bytes, size_t count) {
  const DescriptorOutput& output = *static_cast<DescriptorOutput*>(context);
  for (;;) {
    const ssize_t written = output.socket ? send(output.descriptor, bytes, count, MSG_NOSIGNAL)
                                          : write(output.descriptor, bytes, count);
    if (written >= 0) return static_cast<long>(written);
    if (errno == EINTR) continue;
    // A description that whoever shares it left non-blocking: waited for here alone.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd room{output.descriptor, POLLOUT, 0};
    if (poll(&room, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

// Anything but bytes taken is left to the thread, which tells a broken output from no
// room now.
long TryWriteDescriptor(void* context, const char* bytes, size_t count) {
  const DescriptorOutput& output = *static_cast<DescriptorOutput*>(context);
  ssize_t written = 0;
  switch (output.atOnce) {
    case DescriptorOutput::AtOnce::Send:
      written = send(output.descriptor, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
      break;
    case DescriptorOutput::AtOnce::Reopened: written = write(output.nonBlocking, bytes, count); break;
    case DescriptorOutput::AtOnce::Plain: written = write(output.descriptor, bytes, count); break;
    case DescriptorOutput::AtOnce::Never: return 0;
  }
  return written > 0 ? static_cast<long>(written) : 0;
}

bool IsNullDevice(const struct stat& about) {
  struct stat null {};
  return S_ISCHR(about.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_rdev == about.st_rdev;
}

// A pipe's own description without blocking (O_NONBLOCK set on the shared one would reach
// whoever else writes through it), if the descriptor is open for writing and the folder
// of descriptors is there; -1 otherwise.
int OpenPipeAgain(const DescriptorOutput& output) {
  const int mode = fcntl(output.descriptor, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return -1;
  char path[128];
  if (std::snprintf(path, sizeof path, "%s/%d", output.descriptorsFolder, output.descriptor) >=
      static_cast<int>(sizeof path))
    return -1;
  const int again = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (again < 0) return -1;
  struct stat before {}, after {};
  // The same pipe, not whatever the path came to name.
  if (fstat(output.descriptor, &before) != 0 || fstat(again, &after) != 0 || before.st_dev != after.st_dev ||
      before.st_ino != after.st_ino) {
    close(again);
    return -1;
  }
  return again;
}

// A regular file can block (a frozen file system), and so can any device but the null
// device: those go through the thread alone.
void Prepare(void* context) {
  DescriptorOutput& output = *static_cast<DescriptorOutput*>(context);
  if (output.prepared) return;
  output.prepared = true;
  struct stat about {};
  if (fstat(output.descriptor, &about) != 0) return;
  if (S_ISSOCK(about.st_mode)) {
    output.socket = true;
    output.atOnce = DescriptorOutput::AtOnce::Send;
  } else if (S_ISFIFO(about.st_mode)) {
    output.nonBlocking = OpenPipeAgain(output);
    if (output.nonBlocking >= 0) output.atOnce = DescriptorOutput::AtOnce::Reopened;
  } else if (IsNullDevice(about)) {
    output.atOnce = DescriptorOutput::AtOnce::Plain;
  }
}

}  // namespace

LineSink DescriptorSink(DescriptorOutput& output) { return {WriteDescriptor, &output, TryWriteDescriptor, Prepare}; }

LineSink StandardOutputSink() { return DescriptorSink(standardOutput); }
LineSink StandardErrorSink() { return DescriptorSink(standardError); }

void PrepareStandardSinks() {
  Prepare(&standardOutput);
  Prepare(&standardError);
}

}  // namespace sys
