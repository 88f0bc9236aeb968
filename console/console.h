// The one text console of the process: output window, colours, cursor and keys.
// Each operation below is shown when it returns, as far as the output takes it at once:
// on a screen, output that cannot be taken now waits in a bounded tail and goes out as
// the screen takes it (past the bound, the screen is drawn whole once it flows again);
// headless, a whole line goes at its line end into the queue a thread of its own writes
// out (system/line_writer.h), or is dropped and counted when the queue is full. Whoever
// writes holds ConsoleLock around a whole statement of several operations (a log line,
// the start screen, the closing lines), so that the output of two threads never mixes.
#pragma once

#include <cstdint>

#include "console/screen.h"
#include "system/lock.h"
#include "text/short_text.h"

namespace console {

// Binds the console to the binding the platform picks (PickPlatformBinding): on POSIX
// the terminal on standard output, or, when standard output is no terminal, plain UTF-8
// lines there (headless, 80 x 25); the model gets the screen's size, the whole screen as
// its window and the attribute under the cursor. A screen larger than the model can hold
// is used up to its limits. Runs once, before the program's code.
void BindConsole();
// Before root is given up, ahead of BindConsole: standard output opened as the binding
// will write it (on POSIX, once more without blocking), while root may open it.
void PrepareConsoleOutput();

// Binds the console to a memory screen only, for tests and measurements.
void BindMemoryConsole(int columns, int rows, uint8_t attribute);

// Whether the console shows a screen (false when headless).
bool ShowsScreen();
// Whether the screen is a window of this process alone (a Win32 program started from
// Explorer), which closes as the process ends; false elsewhere.
bool OwnsItsWindow();

// Held around one whole statement (a log line, the start screen, the closing lines) by
// whoever writes, as std::lock_guard<sys::Lock> held(console::ConsoleLock), so that the
// lines of two threads never mix; the console's own redraws (after a resize, a stop or
// stalled output) take it too. Never held across a wait: every write under it takes
// only what the output takes at once.
extern sys::Lock ConsoleLock;

// Puts the platform's console back as it was found: the terminal's input modes,
// autowrap, visible cursor and colours, or the Win32 console's cursor; headless output
// that is queued goes out first. Takes no lock and may wait (up to 250 ms for the
// terminal, 1 s for headless output): call it without ConsoleLock, once the closing
// lines' hold of it has ended; a forced end calls it whatever another thread holds.
void ReleaseConsole();

void SetOutputWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void ClearOutputWindow();
void MoveCursorTo(uint8_t column, uint8_t row);
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
void ConsoleWrite(const text::ShortText& piece);
void ConsoleWriteLine(const text::ShortText& line = {});
void HideCursor();
void RestoreCursor();

// A character code; for a key without a character 0, and its scan code on the next
// call. Without ConsoleLock held: the console's events that come while it waits (a
// resize, a continue, output that flows again) are applied and shown here, each under
// the console's lock.
uint8_t ReadKeyChar();

// The model behind the console, for tests that look at its cells.
const Screen& ConsoleScreen();
uint8_t TextAttribute();

}  // namespace console
