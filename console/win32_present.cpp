// The Win32 console brought up to the model: the console moves rectangles itself, so a
// scroll is one call instead of a rewrite of the window.
#include "console/win32_present.h"

namespace console::win32 {

namespace {

// Only the remembered cursor shape is per thread.
thread_local CursorClass rememberedCursor = CursorClass::None;

constexpr int LargeCursorSize = 99;
constexpr int SmallCursorSize = 15;

void PresentCursor(const Screen& screen, ShownCursor& shown, const ConsoleCalls& calls) {
  if (screen.cursorVisible != shown.visible) {
    if (screen.cursorVisible) {
      calls.setCursor(RestoredCursorSize(rememberedCursor), true);
    } else {
      int size = calls.readCursorSize();
      rememberedCursor = ClassOfCursorSize(size);
      calls.setCursor(size, false);
    }
    shown.visible = screen.cursorVisible;
  }
  if (screen.cursorColumn != shown.column || screen.cursorRow != shown.row) {
    calls.setCursorPosition(screen.cursorColumn, screen.cursorRow);
    shown.column = screen.cursorColumn;
    shown.row = screen.cursorRow;
  }
}

}  // namespace

CursorClass ClassOfCursorSize(int sizePercent) {
  return sizePercent > 25 ? CursorClass::Large : CursorClass::Small;
}

int RestoredCursorSize(CursorClass remembered) {
  return remembered == CursorClass::Large ? LargeCursorSize : SmallCursorSize;
}

CursorClass RememberedCursorClass() { return rememberedCursor; }

void PresentScreen(Screen& screen, ShownCursor& shown, const ConsoleCalls& calls) {
  for (; screen.bellsPending > 0; --screen.bellsPending) calls.beep();
  for (int i = 0; i < screen.scrollCount; ++i) {
    const ScrollRecord& record = screen.scrolls[i];
    calls.scroll(record.window, record.rows, record.fill);
  }
  screen.scrollCount = 0;
  for (int row = 1; row <= screen.rows; ++row) {
    int from = screen.damageFrom[row - 1];
    int to = screen.damageTo[row - 1];
    if (from > to) continue;
    calls.writeRun(from, row, &screen.At(from, row), to - from + 1);
  }
  ClearDamage(screen);
  PresentCursor(screen, shown, calls);
}

}  // namespace console::win32
