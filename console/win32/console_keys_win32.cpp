// Keys from the console input on standard input, in the console window and headless
// alike: key events translated by the rules of console/win32/keys.h.
#include <windows.h>

#include "console/win32/bindings.h"
#include "console/win32/keys.h"
#include "system/clock.h"

namespace console::win32 {

namespace {

static_assert(RightAltPressed == RIGHT_ALT_PRESSED && LeftAltPressed == LEFT_ALT_PRESSED);
static_assert(RightCtrlPressed == RIGHT_CTRL_PRESSED && LeftCtrlPressed == LEFT_CTRL_PRESSED);
static_assert(ShiftPressed == SHIFT_PRESSED && EnhancedKey == ENHANCED_KEY);
static_assert(AltKey == VK_MENU);

HANDLE input = INVALID_HANDLE_VALUE;
bool inputIsConsole = false;
Key repeatedKey;
int repeatsLeft = 0;

using KeyboardCodePageFunction = UINT(WINAPI*)();

bool KeyboardCodePageIs866() {
  auto keyboardCodePage = reinterpret_cast<KeyboardCodePageFunction>(User32Function("GetKBCodePage"));
  return keyboardCodePage != nullptr && keyboardCodePage() == 866;
}

}  // namespace

void StartConsoleKeys() {
  input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  inputIsConsole = GetConsoleMode(input, &mode) != FALSE;
  // Keys typed before the program started were meant for whatever ran before it.
  if (inputIsConsole) FlushConsoleInputBuffer(input);
  // Break checking on even when the parent started us with Ctrl-C ignored.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

void ApplyNothing(const ConsoleEvent&) {}

ConsoleEvent NextConsoleEvent() {
  if (!inputIsConsole) sys::WaitForever();
  if (repeatsLeft > 0) {
    --repeatsLeft;
    return ConsoleEvent{EventKind::KeyPress, repeatedKey};
  }
  for (;;) {
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(input, &pending)) sys::WaitForever();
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
    KeyEventFields fields;
    fields.keyDown = event.bKeyDown != FALSE;
    fields.repeatCount = event.wRepeatCount;
    fields.virtualKey = event.wVirtualKeyCode;
    fields.scanCode = event.wVirtualScanCode;
    fields.character = static_cast<uint8_t>(event.uChar.AsciiChar);
    fields.controlKeys = event.dwControlKeyState;
    bool is866 = fields.character == 0xE0 && KeyboardCodePageIs866();
    KeyPresses presses = TranslateKeyEvent(fields, is866);
    if (presses.count == 0) continue;
    repeatedKey = presses.key;
    repeatsLeft = presses.count - 1;
    return ConsoleEvent{EventKind::KeyPress, presses.key};
  }
}

}  // namespace console::win32
