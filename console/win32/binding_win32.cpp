// The console window binding of the Win32 build: the Win32 console's cells and cursor,
// the bell as the default message sound, and the break keys left to the system once the
// cursor is shown again. Cells are written as UTF-16, so the frame's code page 437
// glyphs show whatever code page the console has; the console's code page is left as
// the user set it.
#include <windows.h>

#include <cstring>

#include "console/console_binding.h"
#include "console/cp437.h"
#include "console/win32/bindings.h"
#include "console/win32/present.h"
#include "text/wide_text.h"

namespace console::win32 {

namespace {

constexpr SHORT LayoutColumns = 80;
constexpr SHORT LayoutRows = 25;

HANDLE output = INVALID_HANDLE_VALUE;
ConsoleState shown;
CONSOLE_CURSOR_INFO foundCursor;
bool cursorFound = false;
// Each cell byte's glyph as the one UTF-16 unit it is (all lie in the BMP).
WCHAR wideGlyphs[256];

SHORT Coordinate(int value) { return static_cast<SHORT>(value); }

void RingBell() {
  using MessageBeepFunction = BOOL(WINAPI*)(UINT);
  auto messageBeep = reinterpret_cast<MessageBeepFunction>(User32Function("MessageBeep"));
  if (messageBeep != nullptr) messageBeep(MB_OK);
}

SMALL_RECT RectOf(const Window& w) {
  return SMALL_RECT{Coordinate(w.left - 1), Coordinate(w.top - 1), Coordinate(w.right - 1), Coordinate(w.bottom - 1)};
}

void Scroll(const Window& source, const Window& clip, int toColumn, int toRow, uint8_t fill) {
  SMALL_RECT from = RectOf(source), kept = RectOf(clip);
  CHAR_INFO blank;
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = fill;
  ScrollConsoleScreenBufferW(output, &from, &kept, COORD{Coordinate(toColumn - 1), Coordinate(toRow - 1)}, &blank);
}

void WriteRun(int column, int row, const Cell* cells, int count) {
  CHAR_INFO run[MaxColumns];
  for (int i = 0; i < count; ++i) {
    run[i].Char.UnicodeChar = wideGlyphs[cells[i].character];
    run[i].Attributes = cells[i].attribute;
  }
  SMALL_RECT region{Coordinate(column - 1), Coordinate(row - 1), Coordinate(column + count - 2),
                    Coordinate(row - 1)};
  WriteConsoleOutputW(output, run, COORD{Coordinate(count), 1}, COORD{0, 0}, &region);
}

void SetCursorPosition(int column, int row) {
  SetConsoleCursorPosition(output, COORD{Coordinate(column - 1), Coordinate(row - 1)});
}

int ReadCursorSize() {
  CONSOLE_CURSOR_INFO info;
  if (!GetConsoleCursorInfo(output, &info)) return 0;  // an unknown shape counts as small
  return static_cast<int>(info.dwSize);
}

void SetCursor(int sizePercent, bool visible) {
  CONSOLE_CURSOR_INFO info;
  info.dwSize = static_cast<DWORD>(sizePercent);
  info.bVisible = visible ? TRUE : FALSE;
  SetConsoleCursorInfo(output, &info);
}

const ConsoleCalls consoleCalls{RingBell, Scroll, WriteRun, SetCursorPosition, ReadCursorSize, SetCursor};

void Present(Screen& screen) { PresentScreen(screen, shown, consoleCalls); }

// Output goes straight into the cells: the bytes of a statement need nothing more.
void Written(const uint8_t*, size_t) {}
void LineEnded() {}

// The shape the cursor had when the program started, shown.
void ShowFoundCursor() {
  CONSOLE_CURSOR_INFO visible = foundCursor;
  visible.bVisible = TRUE;
  SetConsoleCursorInfo(output, &visible);
}

// RestoreScreen shows the cursor again on the ordinary way out; a cursor still hidden
// at the end gets the shape it had when the program started.
void Release() {
  if (cursorFound && !shown.cursorVisible) {
    SetConsoleCursorInfo(output, &foundCursor);
    shown.cursorVisible = foundCursor.bVisible != FALSE;
  }
}

// The cursor's visibility belongs to the console, which outlives the process: before
// Ctrl-C or Ctrl-Break ends it as the system does, the cursor is shown again. Nothing
// else is put back, and no lock is taken: the break must end the process whatever holds
// the console.
BOOL WINAPI ShowCursorOnBreak(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && cursorFound) ShowFoundCursor();
  return FALSE;
}

void FillWideGlyphs() {
  for (int byte = 0; byte < 256; ++byte) {
    const char* glyph = Cp437Glyphs[byte];
    char16_t unit = u'?';
    text::Utf16FromUtf8(glyph, std::strlen(glyph), &unit, 1);
    wideGlyphs[byte] = static_cast<WCHAR>(unit);
  }
}

// A buffer smaller than the layout is enlarged to hold it, never shrunk; `buffer` then
// says what it is. One that stays smaller is reported by the start screen.
void HoldLayout(CONSOLE_SCREEN_BUFFER_INFO& buffer) {
  if (buffer.dwSize.X >= LayoutColumns && buffer.dwSize.Y >= LayoutRows) return;
  COORD size{buffer.dwSize.X > LayoutColumns ? buffer.dwSize.X : LayoutColumns,
             buffer.dwSize.Y > LayoutRows ? buffer.dwSize.Y : LayoutRows};
  if (SetConsoleScreenBufferSize(output, size)) GetConsoleScreenBufferInfo(output, &buffer);
}

const ConsoleBinding windowBinding{Present, Written, LineEnded, NextConsoleEvent, ApplyNothing, Release, true};

}  // namespace

const ConsoleBinding& StartConsoleWindowBinding(ConsoleFacts& facts) {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  facts.showsScreen = true;
  FillWideGlyphs();
  CONSOLE_SCREEN_BUFFER_INFO buffer;
  if (GetConsoleScreenBufferInfo(output, &buffer)) {
    HoldLayout(buffer);
    facts.columns = buffer.dwSize.X < MaxColumns ? buffer.dwSize.X : MaxColumns;
    facts.rows = buffer.dwSize.Y < MaxRows ? buffer.dwSize.Y : MaxRows;
    WORD attribute = 0;
    DWORD read = 0;
    if (ReadConsoleOutputAttribute(output, &attribute, 1, buffer.dwCursorPosition, &read) && read == 1)
      facts.attribute = static_cast<uint8_t>(attribute);
    shown.bufferColumns = buffer.dwSize.X;
    shown.bufferRows = buffer.dwSize.Y;
    shown.cursorColumn = buffer.dwCursorPosition.X + 1;
    shown.cursorRow = buffer.dwCursorPosition.Y + 1;
  }
  cursorFound = GetConsoleCursorInfo(output, &foundCursor) != FALSE;
  shown.cursorVisible = !cursorFound || foundCursor.bVisible != FALSE;
  SetConsoleCtrlHandler(ShowCursorOnBreak, TRUE);
  return windowBinding;
}

}  // namespace console::win32
