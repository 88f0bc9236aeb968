// Turns the changed cells of the model into terminal bytes. The view remembers what
// the terminal shows (cells, cursor, attribute); "unknown" is an explicit state in it.
#pragma once

#include <cstddef>

#include "console/screen.h"

namespace console::posix {

struct TerminalView {
  int stride = 0;
  int cellsInUse = 0;
  int cursorColumn = 0;  // 0: the terminal's cursor position is unknown
  int cursorRow = 0;
  int attribute = -1;      // -1: unknown
  int cursorVisible = -1;  // -1: unknown
  // The terminal's size: cells of the model beyond it are not drawn.
  int terminalColumns = MaxColumns;
  int terminalRows = MaxRows;
  // Row after row, `stride` cells each, as the model it was drawn from; only the first
  // `cellsInUse` of them have ever been drawn. Last, apart from the members above.
  Cell shown[MaxRows * MaxColumns];
  bool known[MaxRows * MaxColumns];
};

// Bytes go into `buffer`; when it is full `flush` empties it (one write per flush), into
// whatever `context` is.
struct ByteSink {
  char* buffer;
  size_t capacity;
  size_t size = 0;
  void (*flush)(ByteSink& sink) = nullptr;
  void* context = nullptr;

  void Put(const char* bytes, size_t count);
  void Put(const char* zeroEnded);
};

// Forget everything the view knows: the next render moves, colours and draws afresh.
void InvalidateView(TerminalView& view);

// Emits what brings the terminal from `view` to `screen`: bells, changed cells, cursor
// visibility and position, as far as they fit the terminal's size. A terminal is not
// asked to scroll: its model records no scrolls (replaysScrolls off) and damages the
// window instead, and cells that still show the same are not sent. Clears the screen's
// damage and updates the view. With `everyCell`, every cell that fits is drawn, damaged
// or not: for a terminal that may show anything (after InvalidateView).
void RenderChanges(Screen& screen, TerminalView& view, ByteSink& out, bool everyCell = false);

// SGR for a cell attribute: explicit foreground and background; blink as bright background.
size_t FormatAttribute(int attribute, char* out);

}  // namespace console::posix
