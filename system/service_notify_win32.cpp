// No service manager of this kind on Win32: nothing is told, and no watchdog paces the server.
#include "system/service_notify.h"

namespace sys::notify {

void Begin() {}
void Ready(const text::ShortText&) {}
void Status(const text::ShortText&) {}
void Stopping() {}
void KeepAlive() {}
int32_t KeepAliveWaitMs() { return -1; }

}  // namespace sys::notify
