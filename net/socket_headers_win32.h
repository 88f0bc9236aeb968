// The Windows Sockets 2 headers of sockets, addresses and name lookup.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
