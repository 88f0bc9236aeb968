// No service manager passes sockets to a Win32 console program: it always binds its own.
#include <winsock2.h>

#include "net/passed_sockets.h"

namespace net {

PassedSockets Passed;

int32_t PassedCount(const char*, const char*, int64_t) { return 0; }
const char* PassedSocketProblem(Socket) { return "not supported"; }
// The server's own IPv6 socket takes IPv6 alone (IPV6_V6ONLY).
uint8_t FamiliesServed(Socket socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return address.ss_family == AF_INET6 ? ServesIPv6 : ServesIPv4;
}
void TakePassedSockets() {}
void WakeServer() {}

}  // namespace net
