// The POSIX terminal under the terminal and headless bindings: descriptors, modes,
// signals, bounded output and raw input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace console::terminal {

bool OutputIsTerminal();
bool InputIsTerminal();
// The terminal's size now; false (and nothing changed) when it does not say.
bool ReadScreenSize(int& columns, int& rows);
// Key input without echo or line editing (signals kept, no suspend character), autowrap
// off. Every signal whose default action ends the process puts the terminal back first;
// a stop from outside puts it back too, and on continuing the modes are entered again.
void EnterTerminalModes(bool outputIsTerminal, bool inputIsTerminal);
// Never waits long: output that cannot be taken within a moment is left out.
void LeaveTerminalModes();
// Enters the modes again after the process was stopped and continued; only while the
// process is in the terminal's foreground, so a job continued in the background does not
// take the terminal from the shell.
void ReEnterTerminalModes();

// Writes as much as standard output takes within waitMs in all (0: only what it takes at
// once) and returns how much that was; never blocks beyond that.
size_t WriteOutput(const char* bytes, size_t count, int waitMs);
// Whether standard output would take bytes now.
bool OutputReady();

// What happened to the terminal since it was last asked, as TerminalEvent bits.
enum TerminalEvent : int { Resized = 1, Continued = 2 };
int TakeTerminalEvents();
// From now on `repaint` runs on a thread of its own after a terminal event, and when the
// output, stalled (see SetOutputStalled), takes bytes again.
void WatchTerminal(void (*repaint)());
void SetOutputStalled(bool stalled);

// Bytes read (> 0), 0 when timeoutMs passed first (-1: wait without limit), -1 at the
// end of input.
int ReadInput(uint8_t* buffer, int size, int timeoutMs);
}  // namespace console::terminal
