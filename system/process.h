// Process services: the stop signal, ending, standard error. Threads are started through
// system/thread.h, waits and the clock are in system/clock.h; root and capabilities in
// system/privilege.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/journal.h"
#include "text/short_text.h"

namespace sys::process {

// Opens /dev/null on each of standard input, output and error that is closed, so that
// no socket or file opened later takes its number (and the log lines with it).
void FillStandardDescriptors();
// Call first, in the first thread: a stop request that comes before WatchForStopRequest
// waits for it, so that it ends the program in order (the terminal's modes put back)
// whenever it comes. Threads started through system/thread.h never take it, started
// before or after.
void HoldStopRequests();
// From now on a stop request (SIGTERM) runs `onStop` on a thread of its own: 0, or the
// error number when that thread could not be started. On POSIX EINVAL, and nothing
// started, when the calling thread has not held stop requests since HoldStopRequests.
int WatchForStopRequest(void (*onStop)());
[[noreturn]] void EndProcess(int exitCode);
// The soft limit on open descriptors raised to the hard one (a service manager leaves it
// at 1,024 under a far higher hard limit): the limit now, or -1 where there is none.
int64_t RaiseDescriptorLimit();
// Ends the process with `exitCode` after `milliseconds`, whatever the other threads are
// blocked in, calling `beforeEnd` first (it must take no lock another thread may hold);
// best effort (nothing happens when no thread can be started).
void EndProcessAfter(int milliseconds, int exitCode, void (*beforeEnd)());
// One whole line onto standard error (its end included), through a writer thread of its
// own (system/line_writer.h): it never waits; lines its queue cannot take are dropped and
// counted, and "relmark: ... N log lines dropped" goes out before the next that fits.
void WriteStandardError(const char* text, size_t length);
// One line of text onto standard output, ended as the platform ends its lines (LF; CR LF
// on Win32), waiting until it is written: for the help text, before any console exists.
void WriteStandardOutputLine(std::string_view line);
// From now on standard error's writer has its thread, started with the first line (or
// now, for lines told before, which wait for it). Once root is given up.
void StartStandardErrorWriter();
// Up to a second for standard error's queue to be written: EndProcess calls it.
void DrainStandardError();
// One line onto standard error in the program's form: "relmark: <problem>" (cut to fit
// 255 bytes), with its level in front when standard error is the journal's stream.
void TellStandardError(std::string_view problem, journal::Level level);
// That line's text, without its line end.
text::ShortText StandardErrorLine(std::string_view problem, journal::Level level, bool toJournal);

}  // namespace sys::process
