// The socket handle of POSIX systems: a file descriptor, negative when there is none.
#pragma once

#include <cstdint>

namespace net {

using Socket = int32_t;
constexpr Socket InvalidSocket = -1;
// The wait takes as many sockets as there are descriptors.
constexpr int32_t WaitSetCapacity = 1 << 20;

}  // namespace net
