// The socket layer over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/net.h"

namespace net {

int32_t NetStartup() {
  // A peer that has gone must not end the program through SIGPIPE on a send.
  signal(SIGPIPE, SIG_IGN);
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return -1;
  close(probe);
  return 0;
}

int32_t NetClose(Socket socket) { return close(socket) == 0 ? 0 : -1; }

int32_t SetReuseAddress(Socket socket, bool on) {
  int32_t value = on ? 1 : 0;
  return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0 ? 0 : -1;
}

text::ShortText AddressText(IPv4Address address) {
  struct in_addr in {};
  in.s_addr = address;
  char dotted[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &in, dotted, sizeof dotted) == nullptr) return {};
  return text::ShortText(dotted);
}

text::ShortText AddressText(const PeerAddress& address) {
  if (address.family == Family::IPv4) return AddressText(IPv4Of(address));
  struct in6_addr in {};
  std::memcpy(&in, address.bytes, sizeof in);
  // inet_ntop writes the standard form: lower case, no leading zeros, the longest zero run as ::.
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &in, text, sizeof text) == nullptr) return {};
  return text::ShortText(text);
}

uint16_t SwapBytes16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

uint16_t PortField(uint16_t port) { return htons(port); }

Socket CreateSocket(int32_t family, int32_t type, int32_t protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

int32_t BindSocket(Socket socket, const SocketAddress& local, int32_t length) {
  struct sockaddr_in address {};
  static_assert(sizeof address == sizeof local);
  std::memcpy(&address, &local, sizeof address);
  address.sin_family = local.family;  // the platform's family field may differ in width
  return bind(socket, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) == 0 ? 0 : -1;
}

int32_t ListenSocket(Socket socket, int32_t backlog) { return listen(socket, backlog) == 0 ? 0 : -1; }

// Accepted sockets do not inherit the flag on Linux: connections stay blocking.
int32_t SetNonBlocking(Socket socket) {
  int flags = fcntl(socket, F_GETFL);
  return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

// shutdown() rather than close(): another thread may be waiting on the socket, and a
// closed descriptor's number could be reused under it.
int32_t StopListening(Socket socket) { return shutdown(socket, SHUT_RD) == 0 ? 0 : -1; }

Socket AcceptConnection(Socket socket, SocketAddress& peer, int32_t& length) {
  struct sockaddr_in address {};
  socklen_t addressLength = static_cast<socklen_t>(length);
  int connection = accept4(socket, reinterpret_cast<sockaddr*>(&address), &addressLength, SOCK_CLOEXEC);
  if (connection >= 0) {
    peer.family = address.sin_family;
    peer.port = address.sin_port;
    peer.address = address.sin_addr.s_addr;
    length = static_cast<int32_t>(addressLength);
  }
  return connection;
}

Socket AcceptPeer(Socket socket, PeerAddress& peer) {
  struct sockaddr_storage address {};
  socklen_t length = sizeof address;
  int connection = accept4(socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (connection < 0) return connection;
  if (address.ss_family == AF_INET6) {
    IPv6Address bytes;
    std::memcpy(bytes.bytes, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, sizeof bytes.bytes);
    peer = PeerOfIPv6Socket(bytes);
  } else {
    peer = IPv4Peer(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
  }
  return connection;
}

int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags) {
  for (;;) {
    ssize_t got = recv(socket, buffer, static_cast<size_t>(length), flags);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<int32_t>(got);
  }
}

int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags) {
  for (;;) {
    ssize_t sent = send(socket, bytes, static_cast<size_t>(length), flags);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<int32_t>(sent);
  }
}

int32_t WaitReadable(Socket socket, int32_t timeoutMs) {
  struct pollfd wait {socket, POLLIN, 0};
  for (;;) {
    int ready = poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;  // the wait is short; a restart is harmless
    return ready > 0 ? 1 : 0;
  }
}

uint32_t WaitAnyReadable(const Socket* sockets, int32_t count, int32_t timeoutMs) {
  constexpr int32_t MaxSockets = 16;
  struct pollfd waits[MaxSockets];
  if (count > MaxSockets) count = MaxSockets;
  // A negative descriptor is left out by poll itself.
  for (int32_t i = 0; i < count; ++i) waits[i] = {sockets[i], POLLIN, 0};
  for (;;) {
    int ready = poll(waits, static_cast<nfds_t>(count), timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    uint32_t readable = 0;
    for (int32_t i = 0; i < count && ready > 0; ++i)
      if (waits[i].revents != 0) readable |= 1U << i;
    return readable;
  }
}

uint16_t LocalPort(Socket socket) {
  struct sockaddr_storage address {};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

IPv6Bind BindIPv6Socket(uint16_t port, Socket& bound) {
  bound = InvalidSocket;
  int listening = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) return errno == EAFNOSUPPORT ? IPv6Bind::Unavailable : IPv6Bind::Failed;
  // IPv6 alone: the IPv4 socket keeps IPv4, and no IPv4-mapped peer arrives here.
  int on = 1;
  setsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  SetReuseAddress(listening, true);
  struct sockaddr_in6 local {};
  local.sin6_family = AF_INET6;
  local.sin6_port = htons(port);
  local.sin6_addr = in6addr_any;
  if (bind(listening, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
    bound = listening;
    return IPv6Bind::Bound;
  }
  const int error = errno;
  close(listening);
  // IPv6 switched off on this host.
  return error == EADDRNOTAVAIL || error == EAFNOSUPPORT ? IPv6Bind::Unavailable : IPv6Bind::Failed;
}

}  // namespace net
