// Whether standard output and error are the journal's stream. systemd names the stream
// it connects them to in JOURNAL_STREAM ("device:inode"); a line written there may begin
// with its syslog level ("<4>"), which the journal takes as the line's priority, so that
// `journalctl -p warning` shows the problems. Anywhere else lines carry no prefix.
#pragma once

#include <cstdint>

namespace sys::journal {

// The priorities the program's lines have: failures that stop the service, problems it
// carries on with, and the rest.
enum class Level : uint8_t { Failure = 3, Problem = 4, Info = 6 };

// Reads JOURNAL_STREAM and looks at standard output and error. Call it before any other
// thread runs (it reads the environment), once the standard descriptors are open.
void Begin();
bool TakesStandardOutput();
bool TakesStandardError();

// "<3>", "<4>" or "<6>".
const char* LevelPrefix(Level level);
// Whether the variable's value names the file of this device and inode: two decimal
// numbers joined by a colon, as systemd writes them; false for nullptr and anything else.
bool NamesFile(const char* variable, uint64_t device, uint64_t inode);

}  // namespace sys::journal
