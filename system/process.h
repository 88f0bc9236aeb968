// Process services: threads, the stop signal, ending, giving up root. Waits and the
// clock are in system/clock.h.
#pragma once

#include <cstdint>

namespace sys::process {

// Opens /dev/null on each of standard input, output and error that is closed, so that
// no socket or file opened later takes its number (and the log lines with it).
void FillStandardDescriptors();
// Runs `body` on a detached thread of its own: 0, or the error number when none could
// be started.
int StartThread(void (*body)());
// From now on a stop request (SIGTERM) runs `onStop` on a thread of its own: 0, or the
// error number when that thread could not be started. Call it before any other thread
// is started, so that none of them takes the signal.
int WatchForStopRequest(void (*onStop)());
[[noreturn]] void EndProcess(int exitCode);
// Ends the process with `exitCode` after `milliseconds`, whatever the other threads are
// blocked in, calling `beforeEnd` first (it must take no lock another thread may hold);
// best effort (nothing happens when no thread can be started).
void EndProcessAfter(int milliseconds, int exitCode, void (*beforeEnd)());
// Started as root, the program needs root only to bind: afterwards it runs as nobody,
// every thread of it. Returns false when it is root and could not change entirely; does
// nothing for other users.
bool GiveUpRoot();
// Why GiveUpRoot failed, as one line on standard error.
void ReportGiveUpRootFailure();

}  // namespace sys::process
