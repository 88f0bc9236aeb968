// The program as a Windows service: registered with /install [PORT], removed with
// /uninstall, and run by the service manager with /service --parallel PORT, which it
// answers from start to stop. Only the Win32 build has it: elsewhere no command line is
// the service's, and a service manager is told through system/service_notify.h.
#pragma once

#include "text/short_text.h"

namespace sys::service {

// Takes the command lines that are the service's rather than the program's: /install,
// /uninstall and /service. Then true, with the exit code; false for every other, which
// the program runs as it always has. `run` is the program itself, given the arguments
// after /service (--parallel, then the port) as if the program had been started with them.
#if defined(_WIN32)
bool HandleCommand(int argumentCount, char** arguments, int (*run)(int argumentCount, char** arguments),
                   int& exitCode);

// What the service manager is told, when it started the program: running once the
// server serves (`serving`: every listening socket listens) or waits to try its port
// again, with `status` saying which; stop pending once the stop has begun, stopped with
// the exit code as the process ends. The start, the serving that comes after it and the
// end are events in the Event Log too.
void ReportRunning(const text::ShortText& status, bool serving);
void ReportStopPending();
void ReportStopped(int exitCode);
// The stop or shutdown from the service manager runs `onStop` on a thread of its own.
void OnStopControl(void (*onStop)());
#else
inline bool HandleCommand(int, char**, int (*)(int, char**), int&) { return false; }
#endif

}  // namespace sys::service
