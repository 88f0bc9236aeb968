// Character rules, wrap and scroll of the console's cell model.
#include "console/screen.h"

#include <cstring>

namespace console {

void MarkDamaged(Screen& screen, int row, int fromColumn, int toColumn) {
  int& from = screen.damageFrom[row - 1];
  int& to = screen.damageTo[row - 1];
  if (from > to) {
    from = fromColumn;
    to = toColumn;
    return;
  }
  if (fromColumn < from) from = fromColumn;
  if (toColumn > to) to = toColumn;
}

void ClearDamage(Screen& screen) {
  for (int row = 0; row < screen.rows; ++row) {
    screen.damageFrom[row] = 1;
    screen.damageTo[row] = 0;
  }
  screen.scrollCount = 0;
}

void ResetScreen(Screen& screen, int columns, int rows, uint8_t attribute) {
  SizeScreen(screen, columns, rows, attribute);
  // Only the cells in use: the rest is never read, and untouched storage costs no memory.
  for (int cell = 0; cell < rows * columns; ++cell) screen.cells[cell] = Cell{' ', attribute};
}

void SizeScreen(Screen& screen, int columns, int rows, uint8_t attribute) {
  screen.columns = columns;
  screen.rows = rows;
  screen.window = Window{1, 1, columns, rows};
  screen.attribute = attribute;
  screen.cursorColumn = 1;
  screen.cursorRow = 1;
  screen.cursorVisible = true;
  screen.bellsPending = 0;
  ClearDamage(screen);
}

bool SetOutputWindow(Screen& screen, int left, int top, int right, int bottom) {
  if (left < 1 || left > right || right > screen.columns) return false;
  if (top < 1 || top > bottom || bottom > screen.rows) return false;
  screen.window = Window{left, top, right, bottom};
  screen.cursorColumn = left;
  screen.cursorRow = top;
  return true;
}

namespace {

void BlankRow(Screen& screen, int row) {
  const Window& w = screen.window;
  for (int column = w.left; column <= w.right; ++column) screen.At(column, row) = Cell{' ', screen.attribute};
}

// Keeps the scroll for the binding to replay; false when it does not replay scrolls or
// there is no room left.
bool RecordScroll(Screen& screen, int rows) {
  if (!screen.replaysScrolls || screen.scrollCount == MaxScrollRecords) return false;
  screen.scrolls[screen.scrollCount++] = ScrollRecord{screen.window, rows, screen.attribute};
  return true;
}

// A row's damage that lies inside the window is overwritten by a replayed scroll (by
// the row that moves in, or the fill); reaching beyond the window, it stays.
void DropDamageInside(Screen& screen, int row) {
  const Window& w = screen.window;
  if (screen.damageFrom[row - 1] >= w.left && screen.damageTo[row - 1] <= w.right) {
    screen.damageFrom[row - 1] = 1;
    screen.damageTo[row - 1] = 0;
  }
}

// Replayed, a scroll moves what the binding shows with the cells: the damage of a moved
// row moves with it.
void MoveDamageUp(Screen& screen) {
  const Window& w = screen.window;
  for (int row = w.top; row <= w.bottom; ++row) {
    DropDamageInside(screen, row);
    if (row == w.bottom) break;
    int movedFrom = screen.damageFrom[row];  // the row below, not yet moved
    int movedTo = screen.damageTo[row];
    if (movedFrom < w.left) movedFrom = w.left;
    if (movedTo > w.right) movedTo = w.right;
    if (movedFrom <= movedTo) MarkDamaged(screen, row, movedFrom, movedTo);
  }
}

void DamageWindow(Screen& screen) {
  const Window& w = screen.window;
  for (int row = w.top; row <= w.bottom; ++row) MarkDamaged(screen, row, w.left, w.right);
}

// Only the window moves; the bottom row becomes blanks in the current attribute.
void ScrollWindowUp(Screen& screen) {
  const Window& w = screen.window;
  // A row at a time, the window's part of it in one move: it scrolls on every log line.
  const size_t rowBytes = static_cast<size_t>(w.right - w.left + 1) * sizeof(Cell);
  for (int row = w.top; row < w.bottom; ++row) std::memmove(&screen.At(w.left, row), &screen.At(w.left, row + 1), rowBytes);
  BlankRow(screen, w.bottom);
  if (RecordScroll(screen, 1))
    MoveDamageUp(screen);
  else
    DamageWindow(screen);
}

void LineFeed(Screen& screen) {
  if (screen.cursorRow < screen.window.bottom)
    ++screen.cursorRow;
  else
    ScrollWindowUp(screen);
}

}  // namespace

void ClearOutputWindow(Screen& screen) {
  for (int row = screen.window.top; row <= screen.window.bottom; ++row) BlankRow(screen, row);
  // A scroll of all the window's rows: nothing moves into it, the fill is all it shows.
  if (!RecordScroll(screen, screen.window.Height())) {
    DamageWindow(screen);
  } else {
    for (int row = screen.window.top; row <= screen.window.bottom; ++row) DropDamageInside(screen, row);
  }
  screen.cursorColumn = screen.window.left;
  screen.cursorRow = screen.window.top;
}

void MoveCursorTo(Screen& screen, int column, int row) {
  const Window& w = screen.window;
  if (column < 1 || row < 1 || column > w.Width() || row > w.Height()) return;
  screen.cursorColumn = w.left + column - 1;
  screen.cursorRow = w.top + row - 1;
}

void SetForeground(Screen& screen, uint8_t colour) {
  uint8_t kept = screen.attribute & 0x70;
  if (colour < 16)
    screen.attribute = static_cast<uint8_t>(kept | colour);
  else
    screen.attribute = static_cast<uint8_t>(kept | (colour & 0x0F) | 0x80);
}

void SetBackground(Screen& screen, uint8_t colour) {
  screen.attribute = static_cast<uint8_t>((screen.attribute & 0x8F) | ((colour & 7) << 4));
}

void WriteBytes(Screen& screen, const uint8_t* bytes, size_t count) {
  const Window& w = screen.window;
  for (size_t i = 0; i < count; ++i) {
    switch (bytes[i]) {
      case 0x07:
        ++screen.bellsPending;
        break;
      case 0x08:
        if (screen.cursorColumn > w.left) --screen.cursorColumn;
        break;
      case 0x0A:
        LineFeed(screen);
        break;
      case 0x0D:
        screen.cursorColumn = w.left;
        break;
      default:
        screen.At(screen.cursorColumn, screen.cursorRow) = Cell{bytes[i], screen.attribute};
        MarkDamaged(screen, screen.cursorRow, screen.cursorColumn, screen.cursorColumn);
        // The wrap comes as soon as the last column is written, not with the next byte.
        if (++screen.cursorColumn > w.right) {
          screen.cursorColumn = w.left;
          LineFeed(screen);
        }
    }
  }
}

void WriteLineEnd(Screen& screen) {
  static const uint8_t lineEnd[2] = {0x0D, 0x0A};
  WriteBytes(screen, lineEnd, 2);
}

}  // namespace console
