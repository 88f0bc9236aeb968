// A TCP client for 127.0.0.1 or [::1] that times what it sees: from the start of the connect to
// the first byte and to the close. Needs no test framework.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/program_process.h"

namespace support {

struct Received {
  std::string bytes;
  bool closed = false;    // the peer closed (FIN), or reset the connection
  bool reset = false;     // the read ended in ECONNRESET
  bool timedOut = false;  // the deadline came first
  Clock::time_point connectStartedAt;
  std::optional<Clock::time_point> firstByteAt;
  std::optional<Clock::time_point> closedAt;
};

class TcpClient {
 public:
  TcpClient() = default;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient() { Close(); }

  // Connects to 127.0.0.1:port; gives up after `timeout` (a full listen queue delays it).
  // With `fromAddress` (dotted, a loopback one), the connection comes from there.
  bool Connect(uint16_t port, Milliseconds timeout = Milliseconds(5000), const char* fromAddress = nullptr);
  // The same to [::1]:port.
  bool ConnectIPv6(uint16_t port, Milliseconds timeout = Milliseconds(5000));
  // Everything, in one send call as far as the socket takes it.
  bool Send(std::string_view bytes);
  // shutdown(SHUT_WR): the peer sees the end, answers can still be read.
  bool HalfClose();
  void Close();
  // Closes with SO_LINGER 0, so the peer gets a reset instead of a FIN.
  void Reset();
  // Reads until the peer closes or `timeout` has passed.
  Received ReadUntilClosed(Milliseconds timeout);

  bool Connected() const { return socket_ >= 0; }
  int Descriptor() const { return socket_; }
  // Taken right before the connect call.
  Clock::time_point ConnectStartedAt() const { return connectStartedAt_; }

 private:
  // Connects the socket made for `address`'s family, within `timeout`.
  bool ConnectWithin(const void* address, unsigned length, Milliseconds timeout);

  int socket_ = -1;
  Clock::time_point connectStartedAt_{};
};

// Whether this host can listen and connect on [::1].
bool HostHasIPv6();
// The log line of a program on this host for a peer on ::1: with the name the system
// resolver gives it, if any.
std::string ExpectedIPv6LoopbackLine();

// A port that was free a moment ago (bound and released on every local address).
uint16_t FreeTcpPort();

enum class HoldFamily { IPv4, IPv6Only };

// Holds a port: a listening socket on every local address of the family (IPv4, or IPv6
// with IPV6_V6ONLY), closed by its destructor.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port, HoldFamily family = HoldFamily::IPv4);
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() { Release(); }
  bool Holding() const { return socket_ >= 0; }
  void Release();

 private:
  int socket_ = -1;
};

}  // namespace support
