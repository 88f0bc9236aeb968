// Standard output and error as the line writer's sinks: plain writes from its own thread,
// which may block as long as the output does.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "system/line_writer.h"

namespace sys {

namespace {

long WriteDescriptor(void* context, const char* bytes, size_t count) {
  const int descriptor = static_cast<int>(reinterpret_cast<intptr_t>(context));
  for (;;) {
    // A socket (the journal's stream) whose reader has gone ends no process.
    ssize_t written = send(descriptor, bytes, count, MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) written = write(descriptor, bytes, count);
    if (written >= 0) return static_cast<long>(written);
    if (errno == EINTR) continue;
    // A description that whoever shares it left non-blocking: waited for here alone.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd room{descriptor, POLLOUT, 0};
    if (poll(&room, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

LineSink StandardOutputSink() { return {WriteDescriptor, reinterpret_cast<void*>(intptr_t{STDOUT_FILENO})}; }
LineSink StandardErrorSink() { return {WriteDescriptor, reinterpret_cast<void*>(intptr_t{STDERR_FILENO})}; }

}  // namespace sys
