// The program-wide console: the operations over the cell model, and the binding that
// shows it (a terminal, headless lines, memory alone, the platform's console).
#include "console/console.h"

#include "console/console_binding.h"
#include "system/lock.h"
#include "system/reserved.h"

namespace console {

namespace {

// Set aside at start (system/reserved.h): headless, only its small members are ever written.
Screen& screen = sys::ReserveObject<Screen>();
const ConsoleBinding* binding = &MemoryBinding();
bool showsScreen = true;
// A key without a character gives 0 first; the key waits here, its scan code for the
// next read.
Key waitingKey;

// The end of every operation.
void Present() { binding->present(screen); }

void Write(const uint8_t* bytes, size_t count) {
  // Headless, no cell is ever shown: the bytes go on as lines alone.
  if (showsScreen) WriteBytes(screen, bytes, count);
  if (binding->written != nullptr) binding->written(bytes, count);
}

int Limited(int value, int most) { return value < 1 ? 1 : value > most ? most : value; }

void Bind(const ConsoleBinding& chosen) {
  binding = &chosen;
  screen.replaysScrolls = chosen.replaysScrolls;
}

}  // namespace

sys::Lock ConsoleLock;

void BindConsole() {
  ConsoleFacts facts;
  Bind(PickPlatformBinding(facts));
  showsScreen = facts.showsScreen;
  // Headless no cell is ever written or shown (Write leaves the model alone).
  (showsScreen ? ResetScreen : SizeScreen)(screen, Limited(facts.columns, MaxColumns), Limited(facts.rows, MaxRows),
                                           facts.attribute);
}

void PrepareConsoleOutput() { PreparePlatformOutput(); }

void BindMemoryConsole(int columns, int rows, uint8_t attribute) {
  Bind(MemoryBinding());
  showsScreen = true;
  ResetScreen(screen, columns, rows, attribute);
  waitingKey = Key{};
}

bool ShowsScreen() { return showsScreen; }

void ReleaseConsole() { binding->release(); }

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
  if (showsScreen) WriteLineEnd(screen);
  if (binding->lineEnded != nullptr) binding->lineEnded();
  Present();
}

void HideCursor() {
  screen.cursorVisible = false;
  Present();
}

void RestoreCursor() {
  if (screen.cursorVisible) return;
  screen.cursorVisible = true;
  Present();
}

uint8_t ReadKeyChar() {
  if (IsKeyPress(waitingKey)) {
    uint8_t code = waitingKey.scanCode;
    waitingKey = Key{};
    return code;
  }
  for (;;) {
    const ConsoleEvent event = binding->nextEvent();
    if (event.kind == EventKind::Nothing) continue;
    if (event.kind == EventKind::KeyPress) {
      if (event.key.character == 0) waitingKey = event.key;
      return event.key.character;
    }
    // A resize, a continue, output that can go again: applied, then shown.
    std::lock_guard<sys::Lock> applied(ConsoleLock);
    binding->apply(event);
    Present();
  }
}

const Screen& ConsoleScreen() { return screen; }
uint8_t TextAttribute() { return screen.attribute; }

}  // namespace console
