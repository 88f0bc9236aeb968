/*
 * Makes loopback TCP connections with deadlines and records when each one started, got its first
 * byte and was closed. A client is connected first, then sends, half-closes or reads; connecting
 * again drops the previous connection. The socket is non-blocking only while connecting, so that
 * poll can limit the wait, and ReadUntilClosed polls before each read against one deadline for the
 * whole answer. The port helpers use short-lived sockets to ask the kernel what is free or
 * available, and PortHolder keeps a port occupied for as long as it lives.
 */
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/log_texts.h"

namespace support {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Never negative, since poll takes a negative timeout as a wait without end. Fractions are cut
// off: 0.9 ms left gives 0.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool TcpClient::Connect(uint16_t port, Milliseconds timeout, const char* fromAddress) {
  Close();
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) return false;
  if (fromAddress != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The local port stays 0, so the kernel picks one and only the source address is fixed.
    if (inet_pton(AF_INET, fromAddress, &local.sin_addr) != 1 ||
        bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  sockaddr_in address = Loopback(port);
  return ConnectWithin(&address, sizeof address, timeout);
}

bool TcpClient::ConnectIPv6(uint16_t port, Milliseconds timeout) {
  Close();
  socket_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  return ConnectWithin(&address, sizeof address, timeout);
}

// Needs an open, non-blocking socket_. On failure the socket is closed, so Connected() tells the
// outcome as well.
bool TcpClient::ConnectWithin(const void* address, unsigned length, Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  connectStartedAt_ = Clock::now();
  if (connect(socket_, static_cast<const sockaddr*>(address), length) != 0) {
    if (errno != EINPROGRESS) {
      Close();
      return false;
    }
    pollfd wait{socket_, POLLOUT, 0};
    int ready;
    do ready = poll(&wait, 1, RemainingMs(deadline));
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t errorLength = sizeof error;
    // A refused connection makes the socket writable too; only SO_ERROR tells it from an
    // established one.
    if (ready <= 0 || getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
      Close();
      return false;
    }
  }
  // Blocking from here on: every later wait has a deadline of its own through poll.
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool TcpClient::Send(std::string_view bytes) {
  if (socket_ < 0) return false;
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a peer that has already closed would end the test process with
    // SIGPIPE. The call may take only part of the bytes, hence the loop.
    ssize_t sent = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool TcpClient::HalfClose() { return socket_ >= 0 && shutdown(socket_, SHUT_WR) == 0; }

void TcpClient::Close() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

void TcpClient::Reset() {
  if (socket_ < 0) return;
  // Lingering on with zero seconds: the close discards unsent data and sends a reset.
  linger abort{1, 0};
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

// Bytes read before the deadline are kept in the result. Without a connection, neither `closed`
// nor `timedOut` is set.
Received TcpClient::ReadUntilClosed(Milliseconds timeout) {
  Received result;
  result.connectStartedAt = connectStartedAt_;
  if (socket_ < 0) return result;
  const Clock::time_point deadline = Clock::now() + timeout;
  char block[4096];
  for (;;) {
    pollfd wait{socket_, POLLIN, 0};
    int ready = poll(&wait, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.timedOut = true;
      return result;
    }
    ssize_t got = recv(socket_, block, sizeof block, 0);
    Clock::time_point now = Clock::now();
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      if (!result.firstByteAt) result.firstByteAt = now;
      result.bytes.append(block, static_cast<size_t>(got));
      continue;
    }
    // Zero bytes means an orderly end. Any other read error also counts as closed, but only
    // ECONNRESET sets `reset`.
    result.closed = true;
    result.reset = got < 0 && errno == ECONNRESET;
    result.closedAt = now;
    return result;
  }
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. Gives 0 on
// failure.
uint16_t FreeTcpPort() {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(probe);
  return port;
}

bool HostHasIPv6() {
  int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The bind fails where ::1 is not configured, even if the kernel can make IPv6 sockets.
  bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return bound;
}

std::string ExpectedIPv6LoopbackLine() {
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail when there is no name, instead of giving the address as
  // text. With the name localhost the line ends in "::1 [localhost]".
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0 ||
      std::string(host) == "::1")
    return RequestPrefix + "::1";
  return RequestPrefix + "::1 [" + host + "]";
}

// A failed bind or listen leaves nothing open, so callers must check Holding().
PortHolder::PortHolder(uint16_t port, HoldFamily family) {
  if (family == HoldFamily::IPv6Only) {
    socket_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    int on = 1;
    // Without this the socket could claim the port for IPv4 as well, and the IPv4 side must stay
    // free.
    setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, 1) != 0)
      Release();
    return;
  }
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, 1) != 0) Release();
}

void PortHolder::Release() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

}  // namespace support
