// The program-wide console: the operations over the cell model, and the binding that
// shows it (a terminal, headless lines, memory alone, the platform's console).
#include "console/console.h"

#include "console/console_binding.h"

namespace console {

namespace {

Screen screen;
const ConsoleBinding* binding = &MemoryBinding();
bool showsScreen = true;
// The callers' lock, for presenting from the console's own watcher thread.
sys::Lock* callerLock = nullptr;

// Only the remembered cursor shape is per thread. A terminal has one shape of its own,
// so "a shape is remembered" is all there is to keep.
thread_local bool cursorShapeRemembered = false;

uint8_t waitingScanCode = 0;

// The end of every statement.
void Present() { binding->present(screen); }

void Write(const uint8_t* bytes, size_t count) {
  WriteBytes(screen, bytes, count);
  binding->written(bytes, count);
}

int Limited(int value, int most) { return value < 1 ? 1 : value > most ? most : value; }

}  // namespace

void ConsoleStartup() {
  ConsoleFacts facts;
  binding = &StartPlatformBinding(facts);
  showsScreen = facts.showsScreen;
  ResetScreen(screen, Limited(facts.columns, MaxColumns), Limited(facts.rows, MaxRows), facts.attribute);
}

void StartMemoryConsole(int columns, int rows, uint8_t attribute) {
  binding = &MemoryBinding();
  showsScreen = true;
  ResetScreen(screen, columns, rows, attribute);
  cursorShapeRemembered = false;
  waitingScanCode = 0;
}

bool ShowsScreen() { return showsScreen; }

void ShareCallerLock(sys::Lock& lock) { callerLock = &lock; }

void PresentUnderCallerLock() {
  if (callerLock == nullptr) return;
  std::lock_guard<sys::Lock> hold(*callerLock);
  Present();
}

void ReleaseTerminal() { binding->release(); }

void SetOutputWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  console::SetOutputWindow(screen, left, top, right, bottom);
  Present();
}

void ClearOutputWindow() {
  console::ClearOutputWindow(screen);
  Present();
}

void MoveCursorTo(uint8_t column, uint8_t row) {
  console::MoveCursorTo(screen, column, row);
  Present();
}

void SetForeground(uint8_t colour) { console::SetForeground(screen, colour); }
void SetBackground(uint8_t colour) { console::SetBackground(screen, colour); }

void ConsoleWrite(const text::ShortText& piece) {
  Write(piece.bytes, piece.length);
  Present();
}

void ConsoleWriteLine(const text::ShortText& line) {
  Write(line.bytes, line.length);
  WriteLineEnd(screen);
  binding->lineEnded();
  Present();
}

void HideCursor() {
  if (screen.cursorVisible) cursorShapeRemembered = true;
  screen.cursorVisible = false;
  Present();
}

void RestoreCursor() {
  if (screen.cursorVisible) return;
  screen.cursorVisible = true;
  Present();
}

uint8_t ReadKeyChar() {
  if (waitingScanCode != 0) {
    uint8_t code = waitingScanCode;
    waitingScanCode = 0;
    return code;
  }
  Key key = binding->nextKey();
  if (key.character == 0) waitingScanCode = key.scanCode;
  return key.character;
}

const Screen& ConsoleScreen() { return screen; }
uint8_t TextAttribute() { return screen.attribute; }

}  // namespace console
