// The Win32 console brought up to the model: the console moves rectangles itself, so a
// scroll is one call instead of a rewrite of the window.
#include "console/win32_present.h"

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

// Blanks in `fill` over `area`: its cells move to where the clip drops them. The first
// cell of the destination stays inside the buffer (wine 8 refuses one outside it, which
// Windows takes), so a window as large as the buffer is cleared in two halves.
void ClearArea(const Window& area, uint8_t fill, const ConsoleState& state, const ConsoleCalls& calls) {
  const int width = area.Width(), height = area.Height();
  if (area.bottom < state.bufferRows) return calls.scroll(area, area, area.left, area.bottom + 1, fill);
  if (area.right < state.bufferColumns) return calls.scroll(area, area, area.right + 1, area.top, fill);
  if (area.top > height) return calls.scroll(area, area, area.left, area.top - height, fill);
  if (area.left > width) return calls.scroll(area, area, area.left - width, area.top, fill);
  if (height > 1) {
    const int middle = area.top + (height + 1) / 2 - 1;
    ClearArea(Window{area.left, area.top, area.right, middle}, fill, state, calls);
    ClearArea(Window{area.left, middle + 1, area.right, area.bottom}, fill, state, calls);
  } else if (width > 1) {
    const int middle = area.left + (width + 1) / 2 - 1;
    ClearArea(Window{area.left, area.top, middle, area.bottom}, fill, state, calls);
    ClearArea(Window{middle + 1, area.top, area.right, area.bottom}, fill, state, calls);
  } else {
    calls.scroll(area, area, area.left, area.top - 1, fill);  // a buffer of one cell
  }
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
