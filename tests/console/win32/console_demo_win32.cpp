// A hand check of the Win32 console binding on a real console (or wine's): draws through
// the binding, reads the console's cells back and compares them with the model, shows
// the codes of each key, and ends on a key whose code is 45 ('-' or Alt-X).
// Built by the Win32 build with its tests (build-win32/console_demo_win32.exe), run by hand.
// Exit code 0 when the console showed exactly the model's cells and the cursor calls held.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "console/console_binding.h"

namespace {

using console::Cell;
using console::Screen;

Screen screen;
const console::ConsoleBinding* binding = nullptr;

void Write(const char* text) {
  console::WriteBytes(screen, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}
void WriteLine(const char* text) {
  Write(text);
  console::WriteLineEnd(screen);
  binding->present(screen);
}

// Scrolls the window up as a recorded scroll, whether or not the model records its own.
void ScrollUpRecorded(int rows) {
  const console::Window w = screen.window;
  for (int row = w.top; row <= w.bottom; ++row)
    for (int column = w.left; column <= w.right; ++column)
      screen.At(column, row) = row + rows <= w.bottom ? screen.At(column, row + rows) : Cell{' ', screen.attribute};
  screen.scrolls[screen.scrollCount++] = console::ScrollRecord{w, rows, screen.attribute};
  binding->present(screen);
}

void ClearRecorded() {
  int recorded = screen.scrollCount;
  console::ClearOutputWindow(screen);
  if (screen.scrollCount == recorded) {
    for (int row = screen.window.top; row <= screen.window.bottom; ++row) {
      screen.damageFrom[row - 1] = 1;
      screen.damageTo[row - 1] = 0;
    }
    screen.scrolls[screen.scrollCount++] = console::ScrollRecord{screen.window, screen.window.Height(), screen.attribute};
  }
  binding->present(screen);
}

// The console's cells against the model's; the count of cells that differ.
int CountMismatches() {
  static CHAR_INFO shown[console::MaxRows * console::MaxColumns];
  SMALL_RECT region{0, 0, static_cast<SHORT>(screen.columns - 1), static_cast<SHORT>(screen.rows - 1)};
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!ReadConsoleOutputA(output, shown, COORD{static_cast<SHORT>(screen.columns), static_cast<SHORT>(screen.rows)},
                          COORD{0, 0}, &region))
    return -1;
  int mismatches = 0;
  for (int row = 1; row <= screen.rows; ++row)
    for (int column = 1; column <= screen.columns; ++column) {
      const CHAR_INFO& cell = shown[(row - 1) * screen.columns + (column - 1)];
      const Cell& expected = screen.At(column, row);
      if (static_cast<uint8_t>(cell.Char.AsciiChar) != expected.character || cell.Attributes != expected.attribute) {
        if (mismatches < 5)
          std::fprintf(stderr, "cell %d,%d: shown %02X/%02X, model %02X/%02X\n", column, row,
                       static_cast<uint8_t>(cell.Char.AsciiChar), cell.Attributes, expected.character,
                       expected.attribute);
        ++mismatches;
      }
    }
  return mismatches;
}

bool CursorIs(bool visible, DWORD size) {
  CONSOLE_CURSOR_INFO info;
  return GetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) && (info.bVisible != FALSE) == visible &&
         (!visible || info.dwSize == size);
}

}  // namespace

int main() {
  console::ConsoleFacts facts;
  binding = &console::PickPlatformBinding(facts);
  console::ResetScreen(screen, facts.columns, facts.rows, facts.attribute);
  char line[128];

  console::SetBackground(screen, 1);
  console::SetForeground(screen, 14);
  ClearRecorded();
  std::snprintf(line, sizeof line, "Console %dx%d, start-up attribute %02X \xDC\xDF\xB0\xB1\xB2\xFA", facts.columns,
                facts.rows, facts.attribute);
  WriteLine(line);
  console::SetOutputWindow(screen, 3, 8, 77, 20);
  console::SetBackground(screen, 7);
  console::SetForeground(screen, 0);
  ClearRecorded();
  for (int i = 1; i <= 16; ++i) {  // the last three scroll the window as the model does
    std::snprintf(line, sizeof line, "log line %d", i);
    WriteLine(line);
  }
  ScrollUpRecorded(1);
  WriteLine("after a recorded scroll of one row");
  ScrollUpRecorded(3);
  Write("\a");  // a bell: nothing shown
  binding->present(screen);

  int mismatches = CountMismatches();
  screen.cursorVisible = false;
  binding->present(screen);
  bool hidden = CursorIs(false, 0);
  screen.cursorVisible = true;
  binding->present(screen);
  bool restored = CursorIs(true, 15) || CursorIs(true, 99);

  console::SetOutputWindow(screen, 1, 21, facts.columns, facts.rows);
  console::SetBackground(screen, 0);
  console::SetForeground(screen, 15);
  ClearRecorded();
  std::snprintf(line, sizeof line, "cells differing: %d; cursor hidden: %s; restored: %s", mismatches,
                hidden ? "yes" : "no", restored ? "yes" : "no");
  WriteLine(line);
  WriteLine("Press keys; '-' or Alt-X ends.");
  for (;;) {
    const console::ConsoleEvent event = binding->nextEvent();
    if (event.kind != console::EventKind::KeyPress) continue;
    const console::Key key = event.key;
    std::snprintf(line, sizeof line, "key %d scan %d", key.character, key.scanCode);
    WriteLine(line);
    if (key.character == 45 || (key.character == 0 && key.scanCode == 45)) break;
  }
  binding->release();
  return mismatches == 0 && hidden && restored ? 0 : 1;
}
