// POSIX has no Windows service manager: systemd is told through system/service_notify.
#include "system/windows_service.h"

namespace sys::service {

bool HandleCommand(int, char**, int (*)(int, char**), int&) { return false; }
void ReportRunning(const text::ShortText&, bool) {}
void ReportStopPending() {}
void ReportStopped(int) {}
void OnStopControl(void (*)()) {}

}  // namespace sys::service
