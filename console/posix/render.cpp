// Diff renderer: only cells that differ from what the terminal shows are sent, with an
// absolute move only where the next cell is not adjacent and SGR only on a change.
#include "console/posix/render.h"

#include <cstdio>
#include <cstring>

#include "console/cp437.h"

namespace console::posix {

void ByteSink::Put(const char* bytes, size_t count) {
  while (count > 0) {
    if (size == capacity && flush != nullptr) flush(*this);
    size_t room = capacity - size;
    if (room == 0) return;  // no flush: a memory sink that is full keeps what it has
    size_t taken = count < room ? count : room;
    std::memcpy(buffer + size, bytes, taken);
    size += taken;
    bytes += taken;
    count -= taken;
  }
}

void ByteSink::Put(const char* zeroEnded) { Put(zeroEnded, std::strlen(zeroEnded)); }

void InvalidateView(TerminalView& view) {
  std::memset(view.known, 0, static_cast<size_t>(view.cellsInUse) * sizeof view.known[0]);
  view.cellsInUse = 0;
  view.cursorColumn = 0;
  view.cursorRow = 0;
  view.attribute = -1;
  view.cursorVisible = -1;
}

namespace {

// The PC palette orders blue and red the other way round from ANSI.
constexpr int AnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void MoveTerminalCursor(ByteSink& out, int column, int row) {
  char move[24];
  int length = std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
  out.Put(move, static_cast<size_t>(length));
}

}  // namespace

size_t FormatAttribute(int attribute, char* out) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  int foregroundCode = foreground < 8 ? 30 + AnsiOrder[foreground] : 90 + AnsiOrder[foreground - 8];
  // The blink bit shows as a bright background, as a PC console window shows it.
  int backgroundCode = (attribute & 0x80) ? 100 + AnsiOrder[background] : 40 + AnsiOrder[background];
  return static_cast<size_t>(std::sprintf(out, "\x1b[%d;%dm", foregroundCode, backgroundCode));
}

void RenderChanges(Screen& screen, TerminalView& view, ByteSink& out, bool everyCell) {
  for (; screen.bellsPending > 0; --screen.bellsPending) out.Put("\a", 1);
  // A view drawn from a model of another width is laid out differently: start afresh.
  if (view.stride != screen.columns) {
    InvalidateView(view);
    view.stride = screen.columns;
  }

  const int rows = screen.rows < view.terminalRows ? screen.rows : view.terminalRows;
  const int columns = screen.columns < view.terminalColumns ? screen.columns : view.terminalColumns;
  for (int row = 1; row <= rows; ++row) {
    int from = everyCell ? 1 : screen.damageFrom[row - 1];
    int to = everyCell || screen.damageTo[row - 1] > columns ? columns : screen.damageTo[row - 1];
    for (int column = from; column <= to; ++column) {
      const Cell& cell = screen.At(column, row);
      const int index = (row - 1) * view.stride + (column - 1);
      Cell& shown = view.shown[index];
      bool& known = view.known[index];
      if (known && shown == cell) continue;
      if (view.cursorRow != row || view.cursorColumn != column) MoveTerminalCursor(out, column, row);
      if (view.attribute != cell.attribute) {
        char sgr[24];
        out.Put(sgr, FormatAttribute(cell.attribute, sgr));
        view.attribute = cell.attribute;
      }
      out.Put(Cp437Glyphs[cell.character]);
      shown = cell;
      known = true;
      if (index >= view.cellsInUse) view.cellsInUse = index + 1;
      view.cursorRow = row;
      // With autowrap off the cursor stays on the last column; where exactly
      // differs between terminals, so it is treated as unknown.
      view.cursorColumn = column < columns ? column + 1 : 0;
    }
  }
  ClearDamage(screen);

  int visible = screen.cursorVisible ? 1 : 0;
  if (view.cursorVisible != visible) {
    out.Put(visible ? "\x1b[?25h" : "\x1b[?25l");
    view.cursorVisible = visible;
  }
  // A cursor beyond the terminal's edge would land on it: it stays where it is.
  bool cursorFits = screen.cursorColumn <= columns && screen.cursorRow <= rows;
  if (cursorFits && (view.cursorRow != screen.cursorRow || view.cursorColumn != screen.cursorColumn)) {
    MoveTerminalCursor(out, screen.cursorColumn, screen.cursorRow);
    view.cursorColumn = screen.cursorColumn;
    view.cursorRow = screen.cursorRow;
  }
}

}  // namespace console::posix
