// Thousands of TCP clients at once from one thread: non-blocking sockets over epoll, so
// that the client side is never what a test of the server measures. Each connects (from
// a source address of its own when asked: 127.0.0.x on loopback), sends its request,
// and reads until the server closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/program_process.h"

namespace support {

struct CrowdAnswer {
  std::string request;  // without its line end
  std::string bytes;    // what came back
  bool closed = false;  // the server closed (FIN) before the deadline
  double answeredAfterMs = -1;  // from the first connect to the close
};

struct Crowd {
  int count = 0;
  bool ipv6 = false;
  // Source addresses the clients take in turn (IPv4 only); empty: the system's choice.
  std::vector<std::string> from;
  Milliseconds deadline{30000};
  // Called once, when every client has connected and sent its request.
  std::function<void()> onAllSent;
};

// Raises this process's soft limit of descriptors to at least `needed` (within the hard
// limit): empty when it could, or the reason it could not, for the test to skip.
std::string RaiseOwnDescriptorLimit(int needed);

// Every client of the crowd, in the order they connected, and when the first connect
// began (through `startedAt`).
std::vector<CrowdAnswer> AskCrowd(uint16_t port, const Crowd& crowd, Clock::time_point* startedAt = nullptr);

}  // namespace support
