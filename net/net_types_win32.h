// The socket handle of the Win32 build: a SOCKET of Windows Sockets, as wide as a
// pointer (64 bits on Win64), with its invalid value all ones.
#pragma once

#include <cstdint>

namespace net {

using Socket = uintptr_t;
constexpr Socket InvalidSocket = ~Socket{0};  // INVALID_SOCKET

inline bool IsValidSocket(Socket socket) { return socket != InvalidSocket; }

}  // namespace net
