// The headless binding: every line written goes to standard output as UTF-8 text, each
// byte as its glyph; a line that standard output cannot take at once is dropped.
#include <cstring>

#include "console/headless_line.h"
#include "console/terminal/bindings.h"
#include "console/terminal/key_input.h"
#include "console/terminal/tty.h"
#include "system/journal.h"

namespace console::terminal {

namespace {

HeadlessLine line;

// Lines that standard output could not take at once, not yet reported.
unsigned long droppedLines = 0;
bool lineCut = false;  // a line went out in part: the next one starts afresh

// Never waited for: whoever reads the output must not be able to stall the server. The
// count goes out before the next line that fits.
void EmitLine() {
  char out[1 + DroppedNoteRoom + LineTextRoom];
  size_t size = 0;
  if (lineCut) out[size++] = '\n';
  if (droppedLines > 0) {
    // Lines were lost: under the journal, a warning.
    if (sys::journal::TakesStandardOutput()) {
      const char* level = sys::journal::LevelPrefix(sys::journal::Level::Problem);
      std::memcpy(out + size, level, std::strlen(level));
      size += std::strlen(level);
    }
    size += DroppedLinesNote(droppedLines, "\n", out + size);
  }
  size += TakeLineText(line, "\n", out + size);
  size_t written = 0;
  if (WriteOutput(out, size, &written) == Output::Taken) {
    lineCut = false;
    droppedLines = 0;
    return;
  }
  if (written > 0) lineCut = true;
  ++droppedLines;
}

void Written(const uint8_t* bytes, size_t count) { AddToLine(line, bytes, count, EmitLine); }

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
