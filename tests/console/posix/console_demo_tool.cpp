// Draws a fixed screen through the console (colours, wraps, a small scrolling window,
// code page 437 glyphs of the control range), then shows the code of every key it
// reads until 'q'. The terminal tests compare what a real emulator makes of it.
#include <cstdio>
#include <string>

#include "console/colour_codes.h"
#include "console/console.h"

namespace {

void Write(const std::string& bytes) { console::ConsoleWrite(text::ShortText(bytes)); }
void WriteLine(const std::string& bytes) { console::ConsoleWriteLine(text::ShortText(bytes)); }

}  // namespace

int main() {
  console::BindConsole();
  // As in the server: the drawing is one statement, each key's code another.
  std::unique_lock<sys::Lock> drawing(console::ConsoleLock);
  console::ClearOutputWindow();

  // Rows 1-2: 100 letters, yellow on blue, wrapping at the screen's right edge.
  std::string letters;
  for (int i = 0; i < 100; ++i) letters += static_cast<char>('A' + i % 26);
  console::SetForeground(14);
  console::SetBackground(1);
  Write(letters);
  WriteLine("");

  // Rows 3-4: exactly as wide as the screen, so the line end leaves row 4 empty.
  console::SetForeground(10);
  console::SetBackground(0);
  std::string full;
  for (int i = 0; i < 80; ++i) full += static_cast<char>('0' + i % 10);
  WriteLine(full);

  // Rows 5-6: colour codes and a line-break code.
  console::WritePipedLine("|04|23red on grey |15|17white on blue|crnext |00plain");

  // Row 7: the blink bit (shown as a bright background), then back to plain.
  console::SetForeground(16 + 14);
  console::SetBackground(4);
  Write("blink");
  console::SetForeground(7);
  console::SetBackground(0);
  WriteLine("");

  // Row 8: control-range bytes are glyphs, except the bell, backspace, CR and LF.
  console::SetForeground(11);
  Write(std::string("\x01\x02\x03\x1B\x07\x09", 6) + std::string(1, '\0') +
        "\x7F\xB0\xDB\xFA\xFF\x10" "A\x08" "B");
  WriteLine("");

  // Rows 9-10: a line feed keeps the column, a carriage return keeps the row.
  console::SetForeground(7);
  Write("LF:\nhere\rCR");
  WriteLine("");

  // Markers beside a 20 x 5 window at columns 41-60, rows 12-16, that scrolls alone.
  console::MoveCursorTo(21, 14);
  Write("left of it");
  console::MoveCursorTo(62, 14);
  Write("right");
  console::SetOutputWindow(41, 12, 60, 16);
  console::SetForeground(15);
  console::SetBackground(2);
  console::ClearOutputWindow();
  for (const char* line : {"line 1", "line 2", "line 3", "line 4", "exactly twenty chars", "line 6", "line 7"})
    WriteLine(line);

  // Rows 22-25: the key codes read.
  console::SetOutputWindow(1, 22, 80, 25);
  console::SetForeground(7);
  console::SetBackground(0);
  Write("keys:");
  console::HideCursor();
  drawing.unlock();

  for (;;) {
    uint8_t code = console::ReadKeyChar();
    std::lock_guard<sys::Lock> keyCode(console::ConsoleLock);
    Write(" " + std::to_string(code));
    if (code == 'q') break;
  }
  std::lock_guard<sys::Lock> last(console::ConsoleLock);
  console::ReleaseConsole();
  return 0;
}
