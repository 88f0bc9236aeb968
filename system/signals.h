// The signals that end the process, in one list: one handler for all of them runs the
// last steps given to it (the terminal put back, the listening sockets closed), then what
// handled the signal before or its default action. The one thread that takes those sent
// to the process is the server's; every thread started through system/thread.h blocks
// them, and the stop request, from its first instruction.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace sys::signals {

#if !defined(_WIN32)
// The orderly stop. It ends nothing by itself: one thread waits for it
// (sys::process::WatchForStopRequest), and every other blocks it.
inline constexpr int StopSignal = SIGTERM;
// Those whose default action ends the process and which are sent to it from outside:
// systemd's watchdog sends SIGABRT, a terminal SIGINT, SIGQUIT or SIGHUP. Every real-time
// signal (SIGRTMIN to SIGRTMAX, numbers only the running C library knows) is one too.
inline constexpr int SentEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
                                            SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};
// Those raised by what one thread does itself (a fault, a write that no reader takes):
// they go to that thread and cannot be left to another.
inline constexpr int ThreadEndingSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGPIPE};
// The sent ones, real-time signals included: what every thread but one blocks.
void EndingSignalSet(sigset_t& set);
#endif

// From now on `last` runs when an ending signal arrives, before what handled it until
// then (a sanitizer's report, say) or its default action. Steps run the latest given
// first; any order of the calls gives every step, and a step given twice runs once. Up to
// four steps; each must be async-signal-safe. A signal that is ignored stays ignored, also
// when it is ignored later (IgnoreBrokenPipes).
void RunBeforeEndingSignals(void (*last)());
// The calling thread takes the ending signals sent to the process; TakeNoEndingSignals
// leaves them to the one that does. Threads from system/thread.h start taking none.
void TakeEndingSignals();
void TakeNoEndingSignals();
// A write to a pipe or socket whose reader has gone fails instead of raising SIGPIPE, for
// the whole process, before or after RunBeforeEndingSignals.
void IgnoreBrokenPipes();

}  // namespace sys::signals
