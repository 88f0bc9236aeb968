// The one text console of the process: output window, colours, cursor and keys.
// Each operation below is shown when it returns, as far as the output takes it at once:
// on a screen, output that cannot be taken now waits in a bounded tail and goes out as
// the screen takes it (past the bound, the screen is drawn whole once it flows again);
// headless, a whole line goes at its line end into the queue a thread of its own writes
// out (system/line_writer.h), or is dropped and counted when the queue is full. A Statement (several operations: a log line, the
// start screen, the closing lines) holds the console's lock, so that the output of two
// threads never mixes.
#pragma once

#include <cstdint>

#include "console/screen.h"
#include "text/short_text.h"

namespace console {

// Binds the console to the platform's (StartPlatformBinding): on POSIX the terminal on
// standard output, or, when standard output is no terminal, plain UTF-8 lines there
// (headless, 80 x 25). A screen larger than the model can hold is used up to its limits.
// Runs once, before the program's code.
void ConsoleStartup();
// Before root is given up, ahead of ConsoleStartup: standard output opened as the
// binding will write it (on POSIX, once more without blocking), while root may open it.
void PrepareConsoleOutput();

// A console over a memory screen only, for tests and measurements.
void StartMemoryConsole(int columns, int rows, uint8_t attribute);

// Whether the console shows a screen (false when headless).
bool ShowsScreen();
// Whether the screen is a window of this process alone (a Win32 program started from
// Explorer), which closes as the process ends; false elsewhere.
bool OwnsItsWindow();

// Held around one whole statement (a log line, the start screen, the closing lines) by
// whoever writes, so that the lines of two threads never mix; the console's own redraws
// (after a resize, a stop or stalled output) take it too. Never held across a wait:
// every write under it takes only what the output takes at once.
class Statement {
 public:
  Statement();
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

// Puts the platform's console back as it was found: the terminal's input modes,
// autowrap, visible cursor and colours, or the Win32 console's cursor; headless output
// that is queued goes out first. Takes no lock and may wait (up to 250 ms for the
// terminal, 1 s for headless output): call it with no Statement held, after the closing
// lines' Statement has ended; a forced end calls it whatever another thread holds.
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
// call. Without a Statement held: the console's events that come while it waits (a
// resize, a continue, output that flows again) are applied and shown here, each under
// the console's lock.
uint8_t ReadKeyChar();

// The model behind the console, for tests that look at its cells.
const Screen& ConsoleScreen();
uint8_t TextAttribute();

}  // namespace console
