// The socket handle of Windows Sockets: an unsigned number as wide as a pointer (64 bits
// on Win64), all ones when there is none.
#pragma once

#include <cstdint>

namespace net {

using Socket = uintptr_t;
constexpr Socket InvalidSocket = ~Socket{0};

}  // namespace net
