// The console binding of the Win32 build: the Win32 console's cells, cursor and key
// events, the bell as the default message sound, and the break keys left to the system.
#include <windows.h>

#include "console/console_binding.h"
#include "console/win32/bindings.h"
#include "console/win32/keys.h"
#include "console/win32/present.h"
#include "system/clock.h"

namespace console {

namespace {

static_assert(win32::RightAltPressed == RIGHT_ALT_PRESSED && win32::LeftAltPressed == LEFT_ALT_PRESSED);
static_assert(win32::RightCtrlPressed == RIGHT_CTRL_PRESSED && win32::LeftCtrlPressed == LEFT_CTRL_PRESSED);
static_assert(win32::ShiftPressed == SHIFT_PRESSED && win32::EnhancedKey == ENHANCED_KEY);
static_assert(win32::AltKey == VK_MENU);

HANDLE output = INVALID_HANDLE_VALUE;
HANDLE input = INVALID_HANDLE_VALUE;
win32::ConsoleState shown;
CONSOLE_CURSOR_INFO foundCursor;
bool cursorFound = false;
Key repeatedKey;
int repeatsLeft = 0;

using KeyboardCodePageFunction = UINT(WINAPI*)();
KeyboardCodePageFunction keyboardCodePage = nullptr;

SHORT Coordinate(int value) { return static_cast<SHORT>(value); }

void RingBell() { MessageBeep(MB_OK); }

SMALL_RECT RectOf(const Window& w) {
  return SMALL_RECT{Coordinate(w.left - 1), Coordinate(w.top - 1), Coordinate(w.right - 1), Coordinate(w.bottom - 1)};
}

void Scroll(const Window& source, const Window& clip, int toColumn, int toRow, uint8_t fill) {
  SMALL_RECT from = RectOf(source), kept = RectOf(clip);
  CHAR_INFO blank;
  blank.Char.AsciiChar = ' ';
  blank.Attributes = fill;
  ScrollConsoleScreenBufferA(output, &from, &kept, COORD{Coordinate(toColumn - 1), Coordinate(toRow - 1)}, &blank);
}

void WriteRun(int column, int row, const Cell* cells, int count) {
  CHAR_INFO run[MaxColumns];
  for (int i = 0; i < count; ++i) {
    run[i].Char.AsciiChar = static_cast<CHAR>(cells[i].character);
    run[i].Attributes = cells[i].attribute;
  }
  SMALL_RECT region{Coordinate(column - 1), Coordinate(row - 1), Coordinate(column + count - 2),
                    Coordinate(row - 1)};
  WriteConsoleOutputA(output, run, COORD{Coordinate(count), 1}, COORD{0, 0}, &region);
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

const win32::ConsoleCalls consoleCalls{RingBell, Scroll, WriteRun, SetCursorPosition, ReadCursorSize, SetCursor};

void Present(Screen& screen) { win32::PresentScreen(screen, shown, consoleCalls); }

// Output goes straight into the cells: the bytes of a statement need nothing more.
void Written(const uint8_t*, size_t) {}
void LineEnded() {}

bool KeyboardCodePageIs866() { return keyboardCodePage != nullptr && keyboardCodePage() == 866; }

Key NextKey() {
  if (repeatsLeft > 0) {
    --repeatsLeft;
    return repeatedKey;
  }
  for (;;) {
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(input, &pending)) sys::WaitForever();  // no console input
    if (pending == 0) {
      if (WaitForSingleObject(input, INFINITE) == WAIT_FAILED) sys::WaitForever();
      continue;
    }
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputA(input, &record, 1, &read)) {
      // What cannot be read is dropped rather than tried again for ever.
      if (!FlushConsoleInputBuffer(input)) sys::WaitForever();
      continue;
    }
    if (read == 0 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    win32::KeyEventFields fields;
    fields.keyDown = event.bKeyDown != FALSE;
    fields.repeatCount = event.wRepeatCount;
    fields.virtualKey = event.wVirtualKeyCode;
    fields.scanCode = event.wVirtualScanCode;
    fields.character = static_cast<uint8_t>(event.uChar.AsciiChar);
    fields.controlKeys = event.dwControlKeyState;
    bool is866 = fields.character == 0xE0 && KeyboardCodePageIs866();
    win32::KeyPresses presses = win32::TranslateKeyEvent(fields, is866);
    if (presses.count == 0) continue;
    repeatedKey = presses.key;
    repeatsLeft = presses.count - 1;
    return presses.key;
  }
}

// RestoreScreen shows the cursor again on the ordinary way out; a cursor still hidden
// at the end gets the shape it had when the program started.
void Release() {
  if (cursorFound && !shown.cursorVisible) {
    SetConsoleCursorInfo(output, &foundCursor);
    shown.cursorVisible = foundCursor.bVisible != FALSE;
  }
}

// Declines every event: Ctrl-C and Ctrl-Break end the process as the system does.
BOOL WINAPI DeclineBreak(DWORD) { return FALSE; }

const ConsoleBinding win32Binding{Present, Written, LineEnded, NextKey, Release, true};

}  // namespace

const ConsoleBinding& win32::StartConsoleWindowBinding(ConsoleFacts& facts) {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  input = GetStdHandle(STD_INPUT_HANDLE);
  facts.showsScreen = true;
  CONSOLE_SCREEN_BUFFER_INFO buffer;
  if (GetConsoleScreenBufferInfo(output, &buffer)) {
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
  // Keys typed before the program started were meant for whatever ran before it.
  FlushConsoleInputBuffer(input);
  if (HMODULE user32 = GetModuleHandleA("user32.dll")) {
    // Through the generic function type: the looked-up address has no type of its own.
    auto found = reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetKBCodePage"));
    keyboardCodePage = reinterpret_cast<KeyboardCodePageFunction>(found);
  }
  // Break checking on even when the parent started us with Ctrl-C ignored.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(DeclineBreak, TRUE);
  return win32Binding;
}

}  // namespace console
