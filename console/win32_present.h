// How the Win32 console binding brings the console up to the model, over a table of the
// console calls it makes: one entry per platform call, so a test can count and fake them.
// Free of the platform's headers.
#pragma once

#include "console/screen.h"

namespace console::win32 {

struct ConsoleCalls {
  void (*beep)();  // MessageBeep, default sound
  // ScrollConsoleScreenBufferA: `window` up by `rows` (all of them: cleared), clipped
  // to the window, the vacated rows blanks in `fill`.
  void (*scroll)(const Window& window, int rows, uint8_t fill);
  // WriteConsoleOutputA: `count` cells from (column, row) to the right.
  void (*writeRun)(int column, int row, const Cell* cells, int count);
  void (*setCursorPosition)(int column, int row);    // SetConsoleCursorPosition
  int (*readCursorSize)();                           // GetConsoleCursorInfo: percent of the cell
  void (*setCursor)(int sizePercent, bool visible);  // SetConsoleCursorInfo
};

// What the console shows of the cursor, as far as the binding knows.
struct ShownCursor {
  int column = 0;  // 0: unknown
  int row = 0;
  bool visible = true;
};

// The cursor's shape is its size class.
enum class CursorClass { None, Small, Large };
CursorClass ClassOfCursorSize(int sizePercent);
int RestoredCursorSize(CursorClass remembered);

// Bells, the recorded scrolls in order, one run per damaged row, then the cursor's
// visibility and position where they changed. Clears the damage and the scroll records.
// The shape of a cursor being hidden is remembered for the calling thread, and a cursor
// shown again gets the calling thread's remembered shape.
void PresentScreen(Screen& screen, ShownCursor& shown, const ConsoleCalls& calls);

// The calling thread's remembered cursor shape: None until a visible cursor is hidden.
CursorClass RememberedCursorClass();

}  // namespace console::win32
