// No service manager passes sockets to a Win32 console program: it always binds its own.
#include "net/passed_sockets.h"

namespace net {

PassedSockets Passed;

int32_t PassedCount(const char*, const char*, int64_t) { return 0; }
const char* PassedSocketProblem(Socket) { return "not supported"; }
uint8_t FamiliesServed(Socket) { return ServesIPv4; }
void TakePassedSockets() {}
void WakeServer() {}

}  // namespace net
