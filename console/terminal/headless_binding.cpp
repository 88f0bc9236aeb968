// The headless binding: every line written goes to standard output as UTF-8 text, each
// byte as its glyph; a line that standard output cannot take at once is dropped.
#include <cstdio>
#include <cstring>

#include "console/cp437.h"
#include "console/terminal/bindings.h"
#include "console/terminal/key_input.h"
#include "console/terminal/tty.h"

namespace console::terminal {

namespace {

// The text written since the last line end, waiting for it.
uint8_t pendingLine[1024];
size_t pendingLineLength = 0;

// Lines that standard output could not take at once, not yet reported.
unsigned long droppedLines = 0;
bool lineCut = false;  // a line went out in part: the next one starts afresh

// Never waited for: whoever reads the output must not be able to stall the server. The
// count goes out before the next line that fits.
void OfferLine(const char* line, size_t length) {
  char out[64 + sizeof pendingLine * 3 + 1];
  size_t size = 0;
  if (lineCut) out[size++] = '\n';
  if (droppedLines > 0)
    size += static_cast<size_t>(std::snprintf(out + size, 64, "... %lu log lines dropped\n", droppedLines));
  std::memcpy(out + size, line, length);
  size += length;
  size_t written = 0;
  if (WriteOutput(out, size, &written) == Output::Taken) {
    lineCut = false;
    droppedLines = 0;
    return;
  }
  if (written > 0) lineCut = true;
  ++droppedLines;
}

void EmitLine() {
  // Every byte as its glyph: nothing from a line can act on whatever reads the output.
  char line[sizeof pendingLine * 3 + 1];
  size_t length = 0;
  for (size_t i = 0; i < pendingLineLength; ++i) {
    const char* glyph = Cp437Glyphs[pendingLine[i]];
    size_t glyphLength = std::strlen(glyph);
    std::memcpy(line + length, glyph, glyphLength);
    length += glyphLength;
  }
  line[length++] = '\n';
  pendingLineLength = 0;
  OfferLine(line, length);
}

void Written(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (pendingLineLength == sizeof pendingLine) EmitLine();
    pendingLine[pendingLineLength++] = bytes[i];
  }
}

// Nothing is shown: the model's changes and bells are dropped.
void Present(Screen& screen) {
  ClearDamage(screen);
  screen.bellsPending = 0;
}

// Keys may still come from a terminal on standard input; its modes come back after a stop.
void Apply(const ConsoleEvent& event) {
  if (event.kind == EventKind::Continued) ReEnterTerminalModes();
}

void Release() {
  if (InputIsTerminal()) LeaveTerminalModes();
}

constexpr ConsoleBinding headlessBinding{Present, Written, EmitLine, NextTerminalEvent, Apply, Release, false};

}  // namespace

const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts) {
  facts.showsScreen = false;  // the size stays the 80 x 25 the layout is made for
  EnterTerminalModes(false, InputIsTerminal());
  return headlessBinding;
}

}  // namespace console::terminal
