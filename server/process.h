// Process services the server needs: waits, the stop signal, ending, giving up root.
#pragma once

#include <cstdint>

namespace server::process {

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
// Started as root, the program needs root only to bind: afterwards it runs as nobody.
// Returns false when it is root and could not change; does nothing for other users.
bool GiveUpRoot();

}  // namespace server::process
