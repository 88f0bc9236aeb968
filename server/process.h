// Process services the server needs: waits, the stop signal, ending, giving up root.
#pragma once

#include <cstdint>

namespace server::process {

// Opens /dev/null on each of standard input, output and error that is closed, so that
// no socket or file opened later takes its number (and the log lines with it).
void FillStandardDescriptors();

void SleepMs(int milliseconds);
int64_t NowMs();
// From now on a stop request (SIGTERM) runs `onStop` on a thread of its own. Call it
// before any other thread is started, so that none of them takes the signal.
void WatchForStopRequest(void (*onStop)());
[[noreturn]] void EndProcess(int exitCode);
// Ends the process with `exitCode` after `milliseconds`, whatever the other threads are
// blocked in; best effort (nothing happens when no thread can be started).
void EndProcessAfter(int milliseconds, int exitCode);
[[noreturn]] void WaitForever();
// Started as root, the program needs root only to bind: afterwards it runs as nobody,
// every thread of it. Returns false when it is root and could not change entirely; does
// nothing for other users.
bool GiveUpRoot();
// Why GiveUpRoot failed, as one line on standard error.
void ReportGiveUpRootFailure();

}  // namespace server::process
