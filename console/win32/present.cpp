// The Win32 console brought up to the model: the console moves rectangles itself, so a
// scroll is one call instead of a rewrite of the window.
#include "console/win32/present.h"

namespace console::win32 {

namespace {

// Only the remembered cursor shape is per thread.
thread_local CursorClass rememberedCursor = CursorClass::None;

constexpr int LargeCursorSize = 99;
constexpr int SmallCursorSize = 15;

void PresentCursor(const Screen& screen, ConsoleState& state, const ConsoleCalls& calls) {
  if (screen.cursorVisible != state.cursorVisible) {
    if (screen.cursorVisible) {
      calls.setCursor(RestoredCursorSize(rememberedCursor), true);
    } else {
      int size = calls.readCursorSize();
      rememberedCursor = ClassOfCursorSize(size);
      calls.setCursor(size, false);
    }
    state.cursorVisible = screen.cursorVisible;
  }
  if (screen.cursorColumn != state.cursorColumn || screen.cursorRow != state.cursorRow) {
    calls.setCursorPosition(screen.cursorColumn, screen.cursorRow);
    state.cursorColumn = screen.cursorColumn;
    state.cursorRow = screen.cursorRow;
  }
}

// Blanks in `fill` over `area`: its cells move to where the clip drops them. Wine 8
// takes only a move whose whole destination lies inside the buffer (Windows takes any):
// it refuses one that starts outside, leaves cells of its own on the last row for one
// that runs past it, and fills a window moved sideways only in part. So a window moves
// up or down by its own height, one without that room is cleared in parts one above the
// other, and only a single row moves sideways.
void ClearArea(const Window& area, uint8_t fill, const ConsoleState& state, const ConsoleCalls& calls) {
  const int width = area.Width(), height = area.Height();
  if (area.bottom + height <= state.bufferRows) return calls.scroll(area, area, area.left, area.bottom + 1, fill);
  if (area.top > height) return calls.scroll(area, area, area.left, area.top - height, fill);
  if (height > 1) {
    // The upper part no taller than the lower: it has room below it, the lower one above.
    const int middle = area.top + height / 2 - 1;
    ClearArea(Window{area.left, area.top, area.right, middle}, fill, state, calls);
    ClearArea(Window{area.left, middle + 1, area.right, area.bottom}, fill, state, calls);
    return;
  }
  if (area.right + width <= state.bufferColumns) return calls.scroll(area, area, area.right + 1, area.top, fill);
  if (area.left > width) return calls.scroll(area, area, area.left - width, area.top, fill);
  if (width > 1) {
    const int middle = area.left + width / 2 - 1;
    ClearArea(Window{area.left, area.top, middle, area.bottom}, fill, state, calls);
    ClearArea(Window{middle + 1, area.top, area.right, area.bottom}, fill, state, calls);
    return;
  }
  calls.scroll(area, area, area.left, area.top - 1, fill);  // a buffer of one cell
}

}  // namespace

void ReplayScroll(const ScrollRecord& record, const ConsoleState& state, const ConsoleCalls& calls) {
  const Window& w = record.window;
  if (record.rows >= w.Height()) return ClearArea(w, record.fill, state, calls);
  calls.scroll(Window{w.left, w.top + record.rows, w.right, w.bottom}, w, w.left, w.top, record.fill);
}

CursorClass ClassOfCursorSize(int sizePercent) {
  return sizePercent > 25 ? CursorClass::Large : CursorClass::Small;
}

int RestoredCursorSize(CursorClass remembered) {
  return remembered == CursorClass::Large ? LargeCursorSize : SmallCursorSize;
}

CursorClass RememberedCursorClass() { return rememberedCursor; }

void PresentScreen(Screen& screen, ConsoleState& state, const ConsoleCalls& calls) {
  for (; screen.bellsPending > 0; --screen.bellsPending) calls.beep();
  for (int i = 0; i < screen.scrollCount; ++i) ReplayScroll(screen.scrolls[i], state, calls);
  screen.scrollCount = 0;
  for (int row = 1; row <= screen.rows; ++row) {
    int from = screen.damageFrom[row - 1];
    int to = screen.damageTo[row - 1];
    if (from > to) continue;
    calls.writeRun(from, row, &screen.At(from, row), to - from + 1);
  }
  ClearDamage(screen);
  PresentCursor(screen, state, calls);
}

}  // namespace console::win32
