// On Win32 the service manager that is told is Windows' own, when it started the
// program (system/windows_service.h); no watchdog paces the server.
#include "system/service_notify.h"
#include "system/windows_service.h"

namespace sys::notify {

void Begin() {}
void Ready(const text::ShortText& status) { sys::service::ReportRunning(status, true); }
// A status comes after every attempt at the port: the first, while the port is held,
// makes the service running, so that the manager does not wait for the retry.
void Status(const text::ShortText& status) { sys::service::ReportRunning(status, false); }
void Stopping() { sys::service::ReportStopPending(); }
void KeepAlive() {}
int32_t KeepAliveWaitMs() { return -1; }

}  // namespace sys::notify
