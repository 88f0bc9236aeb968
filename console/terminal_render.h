// Turns the changed cells of the model into terminal bytes. The view remembers what
// the terminal shows (cells, cursor, attribute); "unknown" is an explicit state in it.
#pragma once

#include <cstddef>

#include "console/screen.h"

namespace console {

struct TerminalView {
  Cell shown[MaxRows][MaxColumns];
  bool known[MaxRows][MaxColumns];
  int cursorColumn = 0;  // 0: the terminal's cursor position is unknown
  int cursorRow = 0;
  int attribute = -1;      // -1: unknown
  int cursorVisible = -1;  // -1: unknown
  // The terminal's size: cells of the model beyond it are not drawn.
  int terminalColumns = MaxColumns;
  int terminalRows = MaxRows;
};

// Bytes go into `buffer`; when it is full `flush` empties it (one write per flush).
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
// visibility and position, as far as they fit the terminal's size. Clears the screen's
// damage and updates the view.
void RenderChanges(Screen& screen, TerminalView& view, ByteSink& out);

// SGR for a cell attribute: explicit foreground and background; blink as bright background.
size_t FormatAttribute(int attribute, char* out);

}  // namespace console
