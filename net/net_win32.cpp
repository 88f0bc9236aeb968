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

sockaddr_in PlatformAddress(const SocketAddress& record) {
  sockaddr_in address{};
  static_assert(sizeof address == sizeof record);
  std::memcpy(&address, &record, sizeof address);
  return address;
}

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

text::ShortText AddressText(IPv4Address address) {
  in_addr in{};
  in.s_addr = address;
  // The platform's buffer is reused by its next call: copied at once.
  const char* dotted = inet_ntoa(in);
  if (dotted == nullptr) return {};
  return text::ShortText(dotted, strnlen(dotted, text::MaxTextLength));
}

// Windows Sockets 1.1 has IPv4 alone: an IPv6 peer never arrives here.
text::ShortText AddressText(const PeerAddress& address) {
  if (address.family != Family::IPv4) return {};
  return AddressText(IPv4Of(address));
}

uint16_t SwapBytes16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

uint16_t PortField(uint16_t port) { return htons(port); }

Socket CreateSocket(int32_t family, int32_t type, int32_t protocol) {
  return LayerSocket(socket(family, type, protocol));
}

int32_t BindSocket(Socket socket, const SocketAddress& local, int32_t length) {
  sockaddr_in address = PlatformAddress(local);
  return bind(PlatformSocket(socket), reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : -1;
}

int32_t ListenSocket(Socket socket, int32_t backlog) {
  return listen(PlatformSocket(socket), backlog) == 0 ? 0 : -1;
}

int32_t SetNonBlocking(Socket socket) {
  u_long on = 1;
  return ioctlsocket(PlatformSocket(socket), static_cast<long>(FIONBIO), &on) == 0 ? 0 : -1;
}

// Windows Sockets cannot shut a listening socket: it is closed, which also wakes a select
// on it. Its later NetClose then fails, harmlessly.
int32_t StopListening(Socket socket) { return NetClose(socket); }

Socket AcceptConnection(Socket socket, SocketAddress& peer, int32_t& length) {
  sockaddr_in address{};
  int addressLength = length;
  SOCKET connection = accept(PlatformSocket(socket), reinterpret_cast<sockaddr*>(&address), &addressLength);
  if (connection != INVALID_SOCKET) {
    peer.family = static_cast<uint16_t>(address.sin_family);
    peer.port = address.sin_port;
    peer.address = address.sin_addr.s_addr;
    length = addressLength;
  }
  return LayerSocket(connection);
}

Socket AcceptPeer(Socket socket, PeerAddress& peer) {
  SocketAddress record{};
  int32_t length = sizeof record;
  Socket connection = AcceptConnection(socket, record, length);
  if (IsValidSocket(connection)) peer = IPv4Peer(record.address);
  return connection;
}

int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags) {
  return recv(PlatformSocket(socket), reinterpret_cast<char*>(buffer), length, flags);
}

int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags) {
  return send(PlatformSocket(socket), reinterpret_cast<const char*>(bytes), length, flags);
}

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

// Windows Sockets 1.1 knows no IPv6: the server serves IPv4 as on a host without it.
IPv6Bind BindIPv6Socket(uint16_t, Socket& bound) {
  bound = InvalidSocket;
  return IPv6Bind::Unavailable;
}

}  // namespace net
