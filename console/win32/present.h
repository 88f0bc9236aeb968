// How the Win32 console binding brings the console up to the model, over a table of the
// console calls it makes: one entry per platform call, so a test can count and fake them.
// Free of the platform's headers.
#pragma once

#include "console/screen.h"

namespace console::win32 {

struct ConsoleCalls {
  void (*beep)();  // MessageBeep, default sound
  // ScrollConsoleScreenBufferW: the cells of `source` move to the rectangle whose first
  // cell is (toColumn, toRow); source cells left behind become blanks in `fill`; nothing
  // outside `clip` changes.
  void (*scroll)(const Window& source, const Window& clip, int toColumn, int toRow, uint8_t fill);
  // WriteConsoleOutputW: `count` cells from (column, row) to the right.
  void (*writeRun)(int column, int row, const Cell* cells, int count);
  void (*setCursorPosition)(int column, int row);    // SetConsoleCursorPosition
  int (*readCursorSize)();                           // GetConsoleCursorInfo: percent of the cell
  void (*setCursor)(int sizePercent, bool visible);  // SetConsoleCursorInfo
};

// What the binding knows of the console: its screen buffer (which may be larger than
// the model's screen) and what it shows of the cursor.
struct ConsoleState {
  int bufferColumns = 80;
  int bufferRows = 25;
  int cursorColumn = 0;  // 0: unknown
  int cursorRow = 0;
  bool cursorVisible = true;
};

// Replays one recorded scroll: one call, or two for a window that fills the whole buffer.
void ReplayScroll(const ScrollRecord& record, const ConsoleState& state, const ConsoleCalls& calls);

// The cursor's shape is its size class.
enum class CursorClass { None, Small, Large };
CursorClass ClassOfCursorSize(int sizePercent);
int RestoredCursorSize(CursorClass remembered);

// Bells, the recorded scrolls in order, one run per damaged row, then the cursor's
// visibility and position where they changed. Clears the damage and the scroll records.
// The shape of a cursor being hidden is remembered for the calling thread, and a cursor
// shown again gets the calling thread's remembered shape.
void PresentScreen(Screen& screen, ConsoleState& state, const ConsoleCalls& calls);

// The calling thread's remembered cursor shape: None until a visible cursor is hidden.
CursorClass RememberedCursorClass();

}  // namespace console::win32
