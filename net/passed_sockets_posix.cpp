// Listening sockets passed by a service manager, read from the environment by hand.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "net/passed_sockets.h"
#include "text/plain_number.h"

namespace net {

// Turns inherited descriptors into listening sockets, all or nothing. TakePassedSockets has
// PassedCount judge the count and PassedSocketProblem each descriptor, then leaves in Passed
// either the sockets and a wake pair or a text for the log. WakeServer writes to that pair, so it
// does nothing before a successful take.
PassedSockets Passed;

namespace {

// The -1 of a failed call equals no value the callers test for, so an unreadable option counts as
// a failed check; in FamiliesServed an unreadable IPV6_V6ONLY means IPv6 alone.
int SocketOption(Socket socket, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(socket, level, option, &value, &length) != 0) return -1;
  return value;
}

// The listening sockets among the `count` descriptors from the first passed one, closed:
// no one would ever take their clients. Nothing beyond the descriptor table is looked at.
void CloseListeningFromFirst(int64_t count) {
  rlimit limit{};
  const int64_t table = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? static_cast<int64_t>(limit.rlim_cur)
                            : 1024;
  // Compared by subtraction, since adding 3 to a huge count could overflow. With a table of 1024,
  // a count of 10 ends at 13 and looks at 3 to 12; a count of a million ends at 1024.
  const int64_t end = count < table - FirstPassedDescriptor ? FirstPassedDescriptor + count : table;
  for (int64_t descriptor = FirstPassedDescriptor; descriptor < end; ++descriptor) {
    const int socket = static_cast<int>(descriptor);
    struct stat status {};
    if (fstat(socket, &status) == 0 && S_ISSOCK(status.st_mode) && SocketOption(socket, SOL_SOCKET, SO_ACCEPTCONN) == 1)
      close(socket);
  }
}

}  // namespace

int32_t PassedCount(const char* listenPid, const char* listenFds, int64_t ownPid) {
  if (text::PlainNumber(listenPid) != ownPid || listenFds == nullptr) return 0;
  const int64_t count = text::PlainNumber(listenFds);
  if (count < 0) return UnreadableCount;
  // Clamped before the cast to 32 bits can lose anything: 12 becomes 9.
  return count <= PassedSocketCapacity ? static_cast<int32_t>(count) : PassedSocketCapacity + 1;
}

text::ShortText ShownVariable(const char* value) {
  constexpr size_t ShownBytes = 24;
  text::ShortText shown("\"");
  size_t at = 0;
  for (; value[at] != '\0' && at < ShownBytes; ++at) {
    // Unsigned, so that 0xFF is written as two hex digits and not sign-extended to eight.
    const unsigned char byte = static_cast<unsigned char>(value[at]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      shown += static_cast<char>(byte);
      continue;
    }
    char escaped[5];
    snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
  }
  shown += '"';
  // The loop ends at the NUL or after 24 bytes, so any other byte here means that text was left
  // out.
  if (value[at] != '\0') shown += "...";
  return shown;
}

const char* PassedSocketProblem(Socket descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return "not open";
  if (!S_ISSOCK(status.st_mode)) return "not a socket";
  if (SocketOption(descriptor, SOL_SOCKET, SO_TYPE) != SOCK_STREAM) return "not a stream socket";
  const int domain = SocketOption(descriptor, SOL_SOCKET, SO_DOMAIN);
  if (domain != AF_INET && domain != AF_INET6) return "neither IPv4 nor IPv6";
  if (SocketOption(descriptor, SOL_SOCKET, SO_ACCEPTCONN) != 1) return "not listening";
  return nullptr;
}

uint8_t FamiliesServed(Socket socket) {
  const int domain = SocketOption(socket, SOL_SOCKET, SO_DOMAIN);
  if (domain == AF_INET) return ServesIPv4;
  if (domain != AF_INET6) return 0;
  return SocketOption(socket, IPPROTO_IPV6, IPV6_V6ONLY) == 0 ? ServesIPv4 | ServesIPv6 : ServesIPv6;
}

void WakeServer() {
  if (Passed.wakeWriter < 0) return;
  const char wake = 1;
  // A full buffer may drop the byte, since the reader is readable by then; a closed reader gives
  // an error instead of SIGPIPE.
  ssize_t ignored = send(Passed.wakeWriter, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
}

void TakePassedSockets() {
  const char* listenFds = getenv("LISTEN_FDS");
  const int32_t count = PassedCount(getenv("LISTEN_PID"), listenFds, getpid());
  Passed.count = 0;
  if (count == UnreadableCount || count > PassedSocketCapacity) {
    Passed.refusedCount = ShownVariable(listenFds);
    // listenFds is set here, as PassedCount gives 0 without it. It is parsed again because
    // PassedCount has clamped the number.
    CloseListeningFromFirst(count == UnreadableCount ? PassedSocketCapacity : text::PlainNumber(listenFds));
  }
  // Unset only now: listenFds points into the environment and was still read above.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (count <= 0 || count > PassedSocketCapacity) return;
  bool usable[PassedSocketCapacity];
  bool allUsable = true;
  for (int i = 0; i < count; ++i) {
    const Socket descriptor = FirstPassedDescriptor + i;
    const char* problem = PassedSocketProblem(descriptor);
    usable[i] = problem == nullptr;
    // Only the first problem is kept, but the checks go on, as the closing below needs a verdict
    // for each descriptor. If 4 among 3, 4 and 5 is no socket, the text names 4, and 3 and 5 are
    // closed.
    if (usable[i] || !allUsable) continue;
    allUsable = false;
    char line[96];
    snprintf(line, sizeof line, "descriptor %d: %s", descriptor, problem);
    Passed.problem = text::ShortText(line);
  }
  if (!allUsable) {
    // Closed so that the program can bind the port itself; the others are not ours to close.
    for (int i = 0; i < count; ++i)
      if (usable[i]) close(FirstPassedDescriptor + i);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const Socket descriptor = FirstPassedDescriptor + i;
    // No program the server might start is to inherit them, and accept never waits.
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    Passed.sockets[i] = descriptor;
  }
  Passed.count = count;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    Passed.wakeReader = pair[0];
    Passed.wakeWriter = pair[1];
  }
}

}  // namespace net
