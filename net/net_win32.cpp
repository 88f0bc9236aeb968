// The socket layer over Windows Sockets 1.1 (WSOCK32).
#include <winsock.h>

#include <cstring>

#include "net/net.h"

namespace net {

namespace {

constexpr WORD RequestedVersion = 0x0101;  // 1.1: major version in the low byte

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
// bind the port, and a busy port fails the bind as on POSIX. winsock.h lacks the name.
constexpr int ExclusiveAddressUse = ~SO_REUSEADDR;

int32_t SetReuseAddress(Socket socket, bool on) {
  int32_t value = on ? 1 : 0;
  return setsockopt(PlatformSocket(socket), SOL_SOCKET, ExclusiveAddressUse, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0
             ? 0
             : -1;
}

// Windows Sockets 1.1 has IPv4 alone: an IPv6 peer never arrives here.
text::ShortText AddressText(const PeerAddress& address) {
  if (address.family != Family::IPv4) return {};
  in_addr in{};
  in.s_addr = IPv4Of(address);
  // The platform's buffer is reused by its next call: copied at once.
  const char* dotted = inet_ntoa(in);
  if (dotted == nullptr) return {};
  return text::ShortText(dotted, strnlen(dotted, text::MaxTextLength));
}

// Windows Sockets 1.1 knows no IPv6: the server serves IPv4 as on a host without it.
namespace {
int listenError = 0;  // the server thread's alone
}  // namespace

const char* ListenFailureReason() {
  switch (listenError) {
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEACCES:
      return "Permission denied";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    default: {
      // Spelt out without printf, whose formatter would be a quarter of the program.
      static char text[40];
      static constexpr char prefix[] = "Windows Sockets error ";
      const text::ShortText number = text::DecimalText(static_cast<uint32_t>(listenError));
      std::memcpy(text, prefix, sizeof prefix - 1);
      std::memcpy(text + sizeof prefix - 1, number.bytes, number.length);
      text[sizeof prefix - 1 + number.length] = '\0';
      return text;
    }
  }
}

ListenResult OpenListeningSocket(Family family, uint16_t port, int32_t backlog, Socket& listening) {
  listening = InvalidSocket;
  if (family != Family::IPv4) return ListenResult::Unavailable;
  SOCKET opened = socket(AF_INET, SOCK_STREAM, 0);
  if (opened == INVALID_SOCKET) {
    listenError = WSAGetLastError();
    return ListenResult::Failed;
  }
  SetReuseAddress(LayerSocket(opened), true);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // Accept never waits: a client gone between the wait and its accept must not hold the server.
  u_long on = 1;
  if (bind(opened, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(opened, backlog) != 0 ||
      ioctlsocket(opened, static_cast<long>(FIONBIO), &on) != 0) {
    listenError = WSAGetLastError();
    closesocket(opened);
    return ListenResult::Failed;
  }
  listening = LayerSocket(opened);
  return ListenResult::Listening;
}

// Windows Sockets cannot shut a listening socket: it is closed, which also wakes a select
// on it. Its later NetClose then fails, harmlessly.
int32_t StopListening(Socket socket) { return NetClose(socket); }

Socket AcceptPeer(Socket socket, PeerAddress& peer) {
  sockaddr_in address{};
  int length = sizeof address;
  SOCKET connection = accept(PlatformSocket(socket), reinterpret_cast<sockaddr*>(&address), &length);
  if (connection != INVALID_SOCKET) peer = IPv4Peer(address.sin_addr.s_addr);
  return LayerSocket(connection);
}

const char* LastingAcceptFailure() {
  switch (WSAGetLastError()) {
    case WSAEMFILE:
      return "Too many open sockets";
    case WSAENOBUFS:
      return "No buffer space available";
    default:
      return nullptr;
  }
}

int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags) {
  return recv(PlatformSocket(socket), reinterpret_cast<char*>(buffer), length, flags);
}

int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags) {
  return send(PlatformSocket(socket), reinterpret_cast<const char*>(bytes), length, flags);
}

int32_t ShutdownSending(Socket socket) { return shutdown(PlatformSocket(socket), 1) == 0 ? 0 : -1; }  // SD_SEND

// Windows Sockets 1.1 has select, not poll.
int32_t WaitReadable(Socket socket, int32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(PlatformSocket(socket), &readable);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored by Windows Sockets; no time-out waits without limit.
  return select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout) > 0 ? 1 : 0;
}

uint32_t WaitAnyReadable(const Socket* sockets, int32_t count, int32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    if (!IsValidSocket(sockets[i])) continue;
    FD_SET(PlatformSocket(sockets[i]), &readable);
    any = true;
  }
  // select with no socket at all fails at once instead of waiting.
  if (!any) {
    if (timeoutMs >= 0) Sleep(static_cast<DWORD>(timeoutMs));
    return 0;
  }
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout) <= 0) return 0;
  uint32_t ready = 0;
  for (int32_t i = 0; i < count; ++i)
    if (IsValidSocket(sockets[i]) && FD_ISSET(PlatformSocket(sockets[i]), &readable)) ready |= 1U << i;
  return ready;
}

uint16_t LocalPort(Socket socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(PlatformSocket(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace net
