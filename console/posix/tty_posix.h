// What the POSIX terminal's own files share (tty.h is what the bindings see): output
// that never waits, the signal handlers, the modes and the key wait each in a file.
#pragma once

#include <atomic>
#include <cstddef>

namespace console::posix {

// Output (tty_output_posix.cpp). Async-signal-safe, as the signal handlers use them.
bool InForeground(int fd);
// A terminal of another job's: nothing is written to it.
bool OutputInBackground();
// The descriptor output goes through, polled for room.
int OutputFd();
struct Outcome {
  size_t written = 0;
  bool gone = false;
};
// As much as the output takes within waitMs (0: what it takes at once), never blocking
// in a write. An output that reports an error or a hang-up is gone.
Outcome WriteNonBlocking(const char* bytes, size_t count, int waitMs);
// Writes go to standard output itself from now on, and the descriptor of its own no
// longer holds the terminal open.
void CloseOwnOutput();

// Modes (tty_modes_posix.cpp): the terminal as it was found. Async-signal-safe.
void PutModesBack();
// Keys are read while this holds: cleared when the terminal is put back for good.
extern std::atomic<bool> inputIsTerminal;

// Signals (tty_signals_posix.cpp).
void InstallSignalHandling();

// The key wait (tty_wait_posix.cpp): events raised by the signal handlers, taken one
// at a time by WaitForInput.
enum PendingEvent : int { ResizePending = 1, ContinuePending = 2 };
void Raise(int event);  // async-signal-safe
void OpenWakePipe();

}  // namespace console::posix
