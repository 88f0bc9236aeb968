// A TCP client for 127.0.0.1 that times what it sees: from the start of the connect to
// the first byte and to the close. Needs no test framework.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/program_process.h"

namespace testsupport {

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
  int socket_ = -1;
  Clock::time_point connectStartedAt_{};
};

// A port that was free a moment ago (bound and released on every local address).
uint16_t FreeTcpPort();

// Holds a port: a listening socket on every local address, closed by its destructor.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port);
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() { Release(); }
  bool Holding() const { return socket_ >= 0; }
  void Release();

 private:
  int socket_ = -1;
};

}  // namespace testsupport
