// The socket handle of POSIX systems: a file descriptor, negative when there is none.
#pragma once

#include <cstdint>

namespace net {

using Socket = int32_t;
constexpr Socket InvalidSocket = -1;

}  // namespace net
