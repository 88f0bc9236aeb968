// The POSIX terminal under the terminal and headless bindings: descriptors, modes,
// signals, output that is never waited for, and the key wait that also delivers the
// terminal's events.
#pragma once

#include <cstddef>
#include <cstdint>

namespace console::posix {

bool OutputIsTerminal();
bool InputIsTerminal();
// The terminal's size now; false (and nothing changed) when it does not say.
bool ReadScreenSize(int& columns, int& rows);
// Standard output, when it is a terminal, opened once more for writes that never wait;
// call it before root is given up: a privileged start's output may be one that only root
// may open. EnterTerminalModes does it when it was not done before.
void OpenOwnOutput();
// Signal handling: every signal whose default action ends the process puts the terminal
// back first; a stop from outside puts it back too; a resize, a continue and coming to
// the foreground become events of the key wait. Then, while the process is in the
// terminal's foreground, key input without echo or line editing (signals kept, no
// suspend character) and, with a terminal on standard output, autowrap off. A process
// started in the background takes the terminal's modes only once it is brought to the
// foreground.
void EnterTerminalModes(bool outputIsTerminal, bool inputIsTerminal);
// Never waits long: output that cannot be taken within a moment is left out. Takes no
// lock, so that whoever ends the process may call it whatever another thread holds.
void LeaveTerminalModes();
// The key modes again after the process was continued or came to the foreground; only
// while it is in the foreground, so a job in the background does not take the terminal
// from the shell.
void ReEnterTerminalModes();
enum class Output {
  Taken,  // all of it
  Cut,    // part or nothing: standard output cannot take more now
  Gone,   // standard output is closed or hung up: it never will
};
// Writes what standard output takes at once, never waiting for it; `written` (when
// given) gets how much that was.
Output WriteOutput(const char* bytes, size_t count, size_t* written = nullptr);
// Whether standard output would take bytes now (Taken), not now (Cut), or never again.
Output OutputRoom();

// Whether the key wait also ends once standard output takes bytes again: watched from
// `afterMs` from now on (a terminal that stalled is offered its redraw no sooner than a
// moment later, so one that takes a little at a time is not redrawn in a busy loop).
void WatchForRoom(bool watch, int afterMs = 0);

// What WaitForInput gives besides bytes, one at a time.
constexpr int InputEnded = -1;   // once: standard input ended or hung up
constexpr int Resized = -2;      // the terminal's size changed
constexpr int Continued = -3;    // continued after a stop, or back in the foreground
constexpr int OutputFlows = -4;  // watched output takes bytes again (or hung up)
// Waits up to timeoutMs (-1: without limit) for key bytes and returns how many were
// read (> 0), 0 when the time passed first, or one of the above. Standard input is
// read only while it is a terminal, has not ended and the process is in its foreground.
int WaitForInput(uint8_t* buffer, int size, int timeoutMs);

}  // namespace console::posix
