// The signals that end the process (a watchdog's SIGABRT, SIGINT, SIGHUP, a fault): a
// last step before they do, and the one thread that takes those sent to the process.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace sys::signals {

// From now on `last` runs first when such a signal arrives, then what handled it before
// (the terminal's modes put back, say) or its default action. `last` must be
// async-signal-safe. A signal that is ignored stays ignored.
void RunBeforeEndingSignals(void (*last)());
// The calling thread takes the ending signals sent to the process; TakeNoEndingSignals
// leaves them to the one that does. Threads from sys::process::StartThread take none.
void TakeEndingSignals();
void TakeNoEndingSignals();
// A write to a pipe or socket whose reader has gone fails instead of raising SIGPIPE, for
// the whole process. Call it before the console's start-up: a signal ignored by then
// stays ignored, and the console's handler is not installed for it.
void IgnoreBrokenPipes();
#if !defined(_WIN32)
// Those sent to the process rather than caused by a thread's own fault.
void EndingSignalSet(sigset_t& set);
#endif

}  // namespace sys::signals
