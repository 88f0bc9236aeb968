// The socket handle of Windows Sockets: an unsigned number as wide as a pointer (64 bits
// on Win64), all ones when there is none.
#pragma once

#include <cstdint>

namespace net {

using Socket = uintptr_t;
constexpr Socket InvalidSocket = ~Socket{0};
// select's set of sockets holds this many: 512 connections, eight listening sockets and
// the wake.
constexpr int32_t WaitSetCapacity = 521;

}  // namespace net
