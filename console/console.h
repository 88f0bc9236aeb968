// The one text console of the process: output window, colours, cursor and keys.
// Every operation is one statement: on a screen, what it changes is shown when it
// returns (a terminal whose output is stopped gets it once it flows again); headless,
// a whole line goes out at its line end, or is dropped and counted when standard
// output cannot take it. The console takes no lock; callers serialise their use of it.
#pragma once

#include <cstdint>

#include "system/lock.h"
#include "console/screen.h"
#include "text/short_text.h"

namespace console {

// Binds the console to the platform's (StartPlatformBinding): on POSIX the terminal on
// standard output, or, when standard output is no terminal, plain UTF-8 lines there
// (headless, 80 x 25). A screen larger than the model can hold is used up to its limits.
// Runs once, before the program's code.
void ConsoleStartup();

// A console over a memory screen only, for tests and measurements.
void StartMemoryConsole(int columns, int rows, uint8_t attribute);

// Whether the console shows a screen (false when headless).
bool ShowsScreen();

// The lock the callers hold for each statement. Given it, the console redraws on a
// thread of its own, under that lock, when the terminal was resized, the process was
// continued after a stop, or stalled output flows again; without it, the next
// statement does.
void ShareCallerLock(sys::Lock& lock);
// For a binding's own thread: Present under the shared lock (nothing without one).
void PresentUnderCallerLock();

// Puts the terminal's own modes back (input mode, autowrap, visible cursor, colours).
void ReleaseTerminal();

void SetOutputWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void ClearOutputWindow();
void MoveCursorTo(uint8_t column, uint8_t row);
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
void ConsoleWrite(const text::ShortText& piece);
void ConsoleWriteLine(const text::ShortText& line = {});
void HideCursor();
void RestoreCursor();

// A character code; for a key without a character 0, with its scan code left waiting
// for the next call.
uint8_t ReadKeyChar();

// The model behind the console, for tests that look at its cells.
const Screen& ConsoleScreen();
uint8_t TextAttribute();

}  // namespace console
