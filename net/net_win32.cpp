// The socket layer over Windows Sockets 2 (WS2_32): IPv4 and IPv6, as on POSIX.
// A set of sockets for select holds as many as the server waits on at once.
#include "net/net_types_win32.h"
#define FD_SETSIZE net::WaitSetCapacity
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "net/listen_failure.h"
#include "net/net.h"
#include "net/socket_address.h"
#include "system/files.h"

namespace net {

namespace {

constexpr WORD RequestedVersion = 0x0202;  // 2.2: major version in the low byte

// A handle as the platform and as the layer know it; the invalid handle stays invalid.
SOCKET PlatformSocket(Socket socket) { return static_cast<SOCKET>(socket); }
Socket LayerSocket(SOCKET socket) { return static_cast<Socket>(socket); }

}  // namespace

int32_t NetStartup() {
  WSADATA startup;
  return WSAStartup(RequestedVersion, &startup) == 0 ? 0 : -1;
}

int32_t NetClose(Socket socket) { return closesocket(PlatformSocket(socket)) == 0 ? 0 : -1; }

// Windows' SO_REUSEADDR lets a second socket bind a port that a listener holds, taking
// it over; what POSIX means by the option (a port held by no listener is free at once)
// Windows does by default. So the switch is SO_EXCLUSIVEADDRUSE: no other socket may
// bind the port, and a busy port fails the bind as on POSIX.
int32_t SetReuseAddress(Socket socket, bool on) {
  int32_t value = on ? 1 : 0;
  return setsockopt(PlatformSocket(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0
             ? 0
             : -1;
}

text::ShortText AddressText(const PeerAddress& address) {
  if (address.family == Family::IPv4) return IPv4Text(address);
  // inet_ntop writes the standard form: lower case, no leading zeros, the longest zero
  // run as ::.
  char text[INET6_ADDRSTRLEN];
  void* bytes = const_cast<uint8_t*>(address.bytes);
  if (inet_ntop(AF_INET6, bytes, text, sizeof text) == nullptr) return {};
  text::ShortText written(text);
  // Windows names a zone by its interface's number (fe80::5%12), as ipconfig shows it.
  if (address.zone == 0) return written;
  return written + "%" + text::DecimalText(address.zone);
}

namespace {

// The system's own words; where it has none (wine has few for Windows Sockets), the
// common ones in English.
const char* SocketErrorText(int error) {
  switch (error) {
    case WSAEACCES:
      // Not a matter of rights: Windows has no privileged ports.
      return "the port is held by another program or reserved by Windows (netstat -ano shows the programs, "
             "netsh interface ipv4 show excludedportrange protocol=tcp the reserved ranges)";
    case WSAEADDRINUSE:
    case WSAEADDRNOTAVAIL:
    case WSAEMFILE:
    case WSAENOBUFS:
      break;
    default:
      return sys::files::ErrorText(error);
  }
  const char* text = sys::files::ErrorText(error);
  if (std::strncmp(text, "error ", 6) != 0) return text;
  switch (error) {
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEMFILE:
      return "Too many open sockets";
    default:
      return "No buffer space available";
  }
}

}  // namespace

const char* ListenErrorText(int error) { return SocketErrorText(error); }

namespace {

// A Windows without an IPv6 stack; no IPv6 address to bind.
constexpr AbsentFamilyErrors AbsentFamily{WSAEAFNOSUPPORT, WSAEADDRNOTAVAIL};

}  // namespace

ListenOutcome OpenListeningSocket(Family family, uint16_t port, int32_t backlog, Socket& listening) {
  listening = InvalidSocket;
  const bool ipv6 = family == Family::IPv6;
  PeerAddress any;
  any.family = family;
  sockaddr_storage local;
  const int length = static_cast<int>(SocketAddressOf(any, port, local));
  SOCKET opened = socket(local.ss_family, SOCK_STREAM, 0);
  if (opened == INVALID_SOCKET) return FailedListen(family, "socket", WSAGetLastError(), AbsentFamily);
  // IPv6 alone: the IPv4 socket keeps IPv4, and no IPv4-mapped peer arrives here.
  DWORD only = 1;
  if (ipv6) setsockopt(opened, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
  SetReuseAddress(LayerSocket(opened), true);
  // Accept never waits: a client gone between the wait and its accept must not hold the server.
  u_long on = 1;
  const char* step = "bind";
  if (bind(opened, reinterpret_cast<const sockaddr*>(&local), length) == 0) {
    step = "listen";
    if (listen(opened, backlog) == 0) {
      step = "ioctlsocket";
      if (ioctlsocket(opened, static_cast<long>(FIONBIO), &on) == 0) {
        listening = LayerSocket(opened);
        return {ListenResult::Listening, "", 0};
      }
    }
  }
  const int error = WSAGetLastError();
  closesocket(opened);
  return FailedListen(family, step, error, AbsentFamily);
}

// Windows Sockets cannot shut a listening socket: it is closed, which also wakes a select
// on it. Its later NetClose then fails, harmlessly.
int32_t StopListening(Socket socket) { return NetClose(socket); }

Socket AcceptPeer(Socket socket, PeerAddress& peer) {
  sockaddr_storage address{};
  int length = sizeof address;
  SOCKET connection = accept(PlatformSocket(socket), reinterpret_cast<sockaddr*>(&address), &length);
  if (connection == INVALID_SOCKET) return LayerSocket(connection);
  peer = PeerOfSocketAddress(address);
  return LayerSocket(connection);
}

const char* LastingAcceptFailure() {
  const int error = WSAGetLastError();
  if (error != WSAEMFILE && error != WSAENOBUFS) return nullptr;
  return SocketErrorText(error);
}

int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags) {
  return recv(PlatformSocket(socket), reinterpret_cast<char*>(buffer), length, flags);
}

int32_t ReceiveNow(Socket socket, uint8_t* buffer, int32_t length) {
  if (WaitReadable(socket, 0) == 0) return NothingYet;
  return Receive(socket, buffer, length, 0);
}

int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags) {
  return send(PlatformSocket(socket), reinterpret_cast<const char*>(bytes), length, flags);
}

int32_t ShutdownSending(Socket socket) { return shutdown(PlatformSocket(socket), SD_SEND) == 0 ? 0 : -1; }

// select rather than WSAPoll, whose reports of a refused connect differ between versions.
int32_t WaitReadable(Socket socket, int32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(PlatformSocket(socket), &readable);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored by Windows Sockets; no time-out waits without limit.
  return select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout) > 0 ? 1 : 0;
}

static_assert(MaxWaitEach <= FD_SETSIZE);

int32_t WaitEachReadable(const Socket* sockets, int32_t count, int32_t timeoutMs, uint8_t* readable) {
  if (count > MaxWaitEach) count = MaxWaitEach;
  fd_set readableSet;
  FD_ZERO(&readableSet);
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    readable[i] = 0;
    if (!IsValidSocket(sockets[i])) continue;
    FD_SET(PlatformSocket(sockets[i]), &readableSet);
    any = true;
  }
  // select with no socket at all fails at once instead of waiting.
  if (!any) {
    if (timeoutMs >= 0) Sleep(static_cast<DWORD>(timeoutMs));
    return 0;
  }
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored by Windows Sockets; no time-out waits without limit.
  const int ready = select(0, &readableSet, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
  if (ready <= 0) return ready < 0 ? -1 : 0;
  for (int32_t i = 0; i < count; ++i)
    readable[i] = IsValidSocket(sockets[i]) && FD_ISSET(PlatformSocket(sockets[i]), &readableSet) ? 1 : 0;
  return ready;
}

// Windows has no socket pair: a UDP socket on loopback that sends to itself.
bool OpenWake(Wake& wake) {
  SOCKET own = socket(AF_INET, SOCK_DGRAM, 0);
  if (own == INVALID_SOCKET) return false;
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof loopback;
  u_long on = 1;
  if (bind(own, reinterpret_cast<sockaddr*>(&loopback), length) != 0 ||
      getsockname(own, reinterpret_cast<sockaddr*>(&loopback), &length) != 0 ||
      connect(own, reinterpret_cast<sockaddr*>(&loopback), length) != 0 ||
      ioctlsocket(own, static_cast<long>(FIONBIO), &on) != 0) {
    closesocket(own);
    return false;
  }
  wake.reader = wake.writer = LayerSocket(own);
  return true;
}

void RaiseWake(const Wake& wake) {
  const char byte = 1;
  send(PlatformSocket(wake.writer), &byte, 1, 0);
}

void ClearWake(const Wake& wake) {
  char bytes[64];
  while (recv(PlatformSocket(wake.reader), bytes, sizeof bytes, 0) > 0) {
  }
}

uint16_t LocalPort(Socket socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(PlatformSocket(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace net
