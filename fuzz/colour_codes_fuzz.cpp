// The colour-code writer over a memory console: whatever the text, it writes only inside
// the output window and leaves the cursor there.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "console/colour_codes.h"
#include "console/console.h"
#include "fuzz/fuzz_check.h"

namespace {

console::Screen before;  // too large for the stack

bool Inside(const console::Window& window, int column, int row) {
  return column >= window.left && column <= window.right && row >= window.top && row <= window.bottom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  int columns = input.ConsumeIntegralInRange<int>(1, 80);
  int rows = input.ConsumeIntegralInRange<int>(1, 25);
  console::BindMemoryConsole(columns, rows, input.ConsumeIntegral<uint8_t>());
  // Fill the screen so that no row equals the next: a cell that a wrong scroll moves
  // across the window's edge then shows. The last cell stays blank, as writing it scrolls.
  text::ShortText fill;
  for (int cell = 0; cell < columns * rows - 1; ++cell) {
    fill += static_cast<char>('A' + cell % 89);
    if (fill.Length() == text::MaxTextLength) {
      console::ConsoleWrite(fill);
      fill = {};
    }
  }
  console::ConsoleWrite(fill);
  // One past each edge as well, so that refused windows are tried too.
  uint8_t left = input.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(columns + 1));
  uint8_t top = input.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(rows + 1));
  uint8_t right = input.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(columns + 1));
  uint8_t bottom = input.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(rows + 1));
  console::SetOutputWindow(left, top, right, bottom);
  console::MoveCursorTo(input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>());

  before = console::ConsoleScreen();
  const console::Window window = before.window;
  bool lineEnd = input.ConsumeBool();
  while (input.remaining_bytes() > 0) {
    // Pieces of at most 255 bytes, as every text in the program is.
    std::vector<uint8_t> piece = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 255));
    text::ShortText source(piece.data(), piece.size());
    if (lineEnd)
      console::WritePipedLine(source);
    else
      console::WritePiped(source);
    const console::Screen& after = console::ConsoleScreen();
    FUZZ_CHECK(after.window.left == window.left && after.window.top == window.top &&
               after.window.right == window.right && after.window.bottom == window.bottom);
    FUZZ_CHECK(Inside(window, after.cursorColumn, after.cursorRow));
  }

  // Whole rows above and below the window, and the margins beside it.
  const console::Screen& after = console::ConsoleScreen();
  for (int row = 1; row <= after.rows; ++row) {
    bool inWindowRows = row >= window.top && row <= window.bottom;
    for (int column = 1; column <= after.columns; ++column) {
      if (inWindowRows && column >= window.left && column <= window.right) continue;
      FUZZ_CHECK(after.At(column, row) == before.At(column, row));
    }
  }
  return 0;
}
