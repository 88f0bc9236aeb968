// The socket layer over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/listen_failure.h"
#include "net/net.h"
#include "net/socket_address.h"

namespace net {

int32_t NetStartup() {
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

text::ShortText AddressText(const PeerAddress& address) {
  if (address.family == Family::IPv4) return IPv4Text(address);
  // inet_ntop writes the standard form: lower case, no leading zeros, the longest zero
  // run as ::.
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, address.bytes, text, sizeof text) == nullptr) return {};
  text::ShortText written(text);
  if (address.zone == 0) return written;
  // The zone as RFC 4007 writes it: the interface's name, or its number.
  char zone[IF_NAMESIZE > 11 ? IF_NAMESIZE : 11];
  if (if_indextoname(address.zone, zone) == nullptr) snprintf(zone, sizeof zone, "%u", address.zone);
  return written + "%" + zone;
}

const char* ListenErrorText(int error) { return strerror(error); }

namespace {

// A kernel without IPv6; IPv6 switched off on this host (disable_ipv6).
constexpr AbsentFamilyErrors AbsentFamily{EAFNOSUPPORT, EADDRNOTAVAIL};

}  // namespace

ListenOutcome OpenListeningSocket(Family family, uint16_t port, int32_t backlog, Socket& listening) {
  listening = InvalidSocket;
  const bool ipv6 = family == Family::IPv6;
  PeerAddress any;
  any.family = family;
  sockaddr_storage local;
  const socklen_t length = static_cast<socklen_t>(SocketAddressOf(any, port, local));
  // Non-blocking: a client gone between the wait and its accept must not hold the server.
  // Accepted sockets do not inherit the flag on Linux: connections stay blocking.
  int opened = socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (opened < 0) return FailedListen(family, "socket", errno, AbsentFamily);
  // IPv6 alone: the IPv4 socket keeps IPv4, and no IPv4-mapped peer arrives here.
  int on = 1;
  if (ipv6) setsockopt(opened, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  SetReuseAddress(opened, true);
  const char* step = "bind";
  if (bind(opened, reinterpret_cast<const sockaddr*>(&local), length) == 0) {
    step = "listen";
    if (listen(opened, backlog) == 0) {
      listening = opened;
      return {ListenResult::Listening, "", 0};
    }
  }
  const int error = errno;
  close(opened);
  return FailedListen(family, step, error, AbsentFamily);
}

// shutdown() rather than close(): another thread may be waiting on the socket, and a
// closed descriptor's number could be reused under it.
int32_t StopListening(Socket socket) { return shutdown(socket, SHUT_RD) == 0 ? 0 : -1; }

Socket AcceptPeer(Socket socket, PeerAddress& peer) {
  struct sockaddr_storage address {};
  socklen_t length = sizeof address;
  int connection = accept4(socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (connection < 0) return connection;
  peer = PeerOfSocketAddress(address);
  return connection;
}

const char* LastingAcceptFailure() {
  const int error = errno;
  if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return nullptr;
  return strerror(error);
}

int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags) {
  for (;;) {
    ssize_t got = recv(socket, buffer, static_cast<size_t>(length), flags);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<int32_t>(got);
  }
}

int32_t ReceiveNow(Socket socket, uint8_t* buffer, int32_t length) {
  const int32_t got = Receive(socket, buffer, length, MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? NothingYet : got;
}

int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags) {
  for (;;) {
    // A peer that has gone must not end the program through SIGPIPE.
    ssize_t sent = send(socket, bytes, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<int32_t>(sent);
  }
}

int32_t ShutdownSending(Socket socket) { return shutdown(socket, SHUT_WR) == 0 ? 0 : -1; }

int32_t WaitReadable(Socket socket, int32_t timeoutMs) {
  struct pollfd wait {socket, POLLIN, 0};
  for (;;) {
    int ready = poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;  // the wait is short; a restart is harmless
    return ready > 0 ? 1 : 0;
  }
}

int32_t WaitEachReadable(const Socket* sockets, int32_t count, int32_t timeoutMs, uint8_t* readable) {
  struct pollfd waits[MaxWaitEach];
  if (count > MaxWaitEach) count = MaxWaitEach;
  for (int32_t i = 0; i < count; ++i) waits[i] = {sockets[i], POLLIN, 0};
  int ready = 0;
  do ready = poll(waits, static_cast<nfds_t>(count), timeoutMs);
  while (ready < 0 && errno == EINTR);
  for (int32_t i = 0; i < count; ++i) readable[i] = ready > 0 && waits[i].revents != 0 ? 1 : 0;
  return ready;
}

bool OpenWake(Wake& wake) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
  wake.reader = pair[0];
  wake.writer = pair[1];
  return true;
}

// A full pair is woken already: the byte that does not fit is not needed.
void RaiseWake(const Wake& wake) {
  const char byte = 1;
  ssize_t ignored = send(wake.writer, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
}

void ClearWake(const Wake& wake) {
  char bytes[64];
  while (recv(wake.reader, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
}

uint16_t LocalPort(Socket socket) {
  struct sockaddr_storage address {};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace net
