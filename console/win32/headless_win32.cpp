// The Win32 build without a console window: standard output redirected to a file or a
// pipe, or no console at all (a service wrapper's detached process). No screen is drawn;
// every line written goes to standard output as UTF-8 text, each byte as its glyph, with
// CR LF as Windows' text files end their lines.
#include <windows.h>

#include <cstring>

#include "console/console_binding.h"
#include "console/cp437.h"
#include "console/win32/bindings.h"

namespace console {

namespace {

HANDLE output = INVALID_HANDLE_VALUE;

// The text written since the last line end, waiting for it.
uint8_t pendingBytes[1024];
size_t pendingCount = 0;

// One WriteFile a line: a reader sees whole lines. Lines that cannot be written (no
// standard output at all) are lost; nothing else is affected.
void EmitLine() {
  // Every byte as its glyph: nothing from a line can act on whatever reads the output.
  char line[sizeof pendingBytes * 3 + 2];
  size_t length = 0;
  for (size_t i = 0; i < pendingCount; ++i) {
    const char* glyph = Cp437Glyphs[pendingBytes[i]];
    const size_t glyphLength = std::strlen(glyph);
    std::memcpy(line + length, glyph, glyphLength);
    length += glyphLength;
  }
  line[length++] = '\r';
  line[length++] = '\n';
  pendingCount = 0;
  DWORD written = 0;
  WriteFile(output, line, static_cast<DWORD>(length), &written, nullptr);
}

void Written(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (pendingCount == sizeof pendingBytes) EmitLine();
    pendingBytes[pendingCount++] = bytes[i];
  }
}

// Nothing is shown: the model's changes and bells are dropped.
void Present(Screen& screen) {
  ClearDamage(screen);
  screen.bellsPending = 0;
}

void Release() {}

const ConsoleBinding headlessBinding{Present, Written, EmitLine, win32::NextConsoleKey, Release};

}  // namespace

const ConsoleBinding& win32::StartHeadlessBinding(ConsoleFacts& facts) {
  facts.showsScreen = false;  // the size stays the 80 x 25 the layout is made for
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  return headlessBinding;
}

}  // namespace console
