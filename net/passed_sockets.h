// Listening sockets handed over by a service manager that binds the port itself and
// starts the program on the first connection (LISTEN_PID, LISTEN_FDS; descriptors from 3).
#pragma once

#include <cstdint>

#include "net/net.h"
#include "text/short_text.h"

namespace net {

constexpr int PassedSocketCapacity = 8;
// The first descriptor the manager passes; the others follow it without a gap.
constexpr int FirstPassedDescriptor = 3;

struct PassedSockets {
  Socket sockets[PassedSocketCapacity];
  int count = 0;  // 0: none passed, or none usable; the program binds its own
  // Why passed descriptors were not used (empty when none were passed, or all are used).
  text::ShortText problem;
  // LISTEN_FDS as the log shows it, when it is no count the program takes (not a plain
  // decimal number, or more than PassedSocketCapacity); empty otherwise.
  text::ShortText refusedCount;
  // A passed socket is shared with the manager, which listens on after the program ends:
  // the stop must leave it as it is, and wakes the server through this pair instead.
  Socket wakeReader = InvalidSocket;
  Socket wakeWriter = InvalidSocket;
};

extern PassedSockets Passed;

// The number of descriptors passed to the process `ownPid`, from the two variables'
// values (nullptr when unset); 0 unless the pid is exactly ours and LISTEN_FDS is set;
// UnreadableCount when it is no plain decimal number, counts above the capacity given
// as capacity + 1.
constexpr int32_t UnreadableCount = -1;
int32_t PassedCount(const char* listenPid, const char* listenFds, int64_t ownPid);
// LISTEN_FDS as a log line may show it: in double quotes, its first 24 bytes, each byte
// that is not printable ASCII (and a quote or backslash) written as \xNN, and "..."
// after the quotes when it was longer.
text::ShortText ShownVariable(const char* value);
// Why `descriptor` cannot be served ("not a socket", ...), or nullptr when it is a
// listening stream socket of IPv4 or IPv6.
const char* PassedSocketProblem(Socket descriptor);
constexpr uint8_t ServesIPv4 = 1;
constexpr uint8_t ServesIPv6 = 2;
// The families a listening socket takes clients of: an IPv6 one without IPV6_V6ONLY
// takes IPv4 clients as well.
uint8_t FamiliesServed(Socket socket);
// Fills Passed from the environment and unsets its variables, which are meant for this
// process alone; the sockets taken are close-on-exec and accept on them never waits. Call it before any other thread runs: it changes the environment.
// All passed sockets are taken or none: one that is not usable leaves them all unused
// (the usable ones closed, so that the program can bind the port itself). A count that
// cannot be used closes the passed listening sockets, so that their clients are refused
// at once rather than left waiting: those among 3 .. 3 + n - 1 for a count n above the
// capacity, those among 3 .. 3 + capacity - 1 for a count that cannot be read. Other
// descriptors are left alone: they may be anything the process was given.
void TakePassedSockets();
// Makes wakeReader readable: whoever waits on it wakes up.
void WakeServer();

}  // namespace net
