// The console's cell model: screen cells, output window, attribute and cursor.
// It knows nothing of terminals; a binding reads its scrolls and damage to find what
// changed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace console {

constexpr int MaxColumns = 255;  // window coordinates are bytes
constexpr int MaxRows = 234;

// No initialisers: the arrays of cells, sized for the largest screen, then stay zeroed
// storage that nothing writes before ResetScreen writes the cells in use (untouched pages
// cost no memory). A cell always gets its value spelled out, as Cell{' ', attribute}.
struct Cell {
  uint8_t character;
  uint8_t attribute;
  bool operator==(const Cell&) const = default;
};

// 1-based, inclusive, in screen columns and rows.
struct Window {
  int left = 1, top = 1, right = 1, bottom = 1;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

// A scroll of `window` up by `rows` rows (all of its rows: a clear), the vacated rows
// filled with blanks in `fill`. Bindings that can move a rectangle replay these before
// they write the damaged cells; the damage of the rows moved moves with them. For the
// others no scroll is recorded: its window is damaged instead.
struct ScrollRecord {
  Window window;
  int rows = 1;
  uint8_t fill = 0x07;
};
constexpr int MaxScrollRecords = 4;

// The small members first: a screen that is only constructed (headless) writes one page.
struct Screen {
  int columns = 0;
  int rows = 0;
  Window window;
  uint8_t attribute = 0x07;
  int cursorColumn = 1;  // screen position, always inside the window
  int cursorRow = 1;
  bool cursorVisible = true;
  int bellsPending = 0;
  // Whether the binding replays scrolls (set with the binding; ResetScreen keeps it).
  bool replaysScrolls = true;
  int scrollCount = 0;
  // Scrolls since the binding last presented, oldest first (scrollCount of them). A
  // scroll that finds no room here is not recorded: its whole window is damaged instead.
  ScrollRecord scrolls[MaxScrollRecords];
  // Columns changed since the renderer last looked, per row; empty when from > to.
  int damageFrom[MaxRows];
  int damageTo[MaxRows];
  // Row after row, `columns` cells each: a screen touches only the cells it has.
  Cell cells[MaxRows * MaxColumns];

  Cell& At(int column, int row) { return cells[(row - 1) * columns + (column - 1)]; }
  const Cell& At(int column, int row) const { return cells[(row - 1) * columns + (column - 1)]; }
};

// Blank screen in `attribute`, whole screen as the window, cursor top-left, no damage.
void ResetScreen(Screen& screen, int columns, int rows, uint8_t attribute);
// The same but for the cells, left as they are: for a screen no cell of which is ever
// drawn or shown (headless), whose cells then cost no memory.
void SizeScreen(Screen& screen, int columns, int rows, uint8_t attribute);

// Refused (returns false, nothing changes) unless 1 <= left <= right <= columns and
// 1 <= top <= bottom <= rows. On success the cursor goes to the window's first cell.
bool SetOutputWindow(Screen& screen, int left, int top, int right, int bottom);
void ClearOutputWindow(Screen& screen);
// Window-relative; ignored unless the position lies inside the window.
void MoveCursorTo(Screen& screen, int column, int row);
void SetForeground(Screen& screen, uint8_t colour);
void SetBackground(Screen& screen, uint8_t colour);
// Bell, backspace, line feed and carriage return act; every other byte becomes a cell.
void WriteBytes(Screen& screen, const uint8_t* bytes, size_t count);
void WriteLineEnd(Screen& screen);

void MarkDamaged(Screen& screen, int row, int fromColumn, int toColumn);
// Clears the damage and the scroll records: what the binding shows is the model now.
void ClearDamage(Screen& screen);

}  // namespace console
