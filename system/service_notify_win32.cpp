// On Win32 the service manager that is told is Windows' own, when it started the
// program (system/windows_service.h); no watchdog paces the server.
#include "system/service_notify.h"
#include "system/windows_service.h"

namespace sys::notify {

void Begin() {}
void Ready(const text::ShortText&) { sys::service::ReportRunning(); }
void Status(const text::ShortText&) {}
void Stopping() { sys::service::ReportStopPending(); }
void KeepAlive() {}
int32_t KeepAliveWaitMs() { return -1; }

}  // namespace sys::notify
