// The headless binding: every line written goes to standard output as UTF-8 text, each
// byte as its glyph, through the line writer's queue and thread: a file on a frozen file
// system or a pipe nobody reads holds that thread, never the server.
#include "console/headless_line.h"
#include "console/posix/bindings.h"
#include "console/posix/key_input.h"
#include "console/posix/tty.h"
#include "system/journal.h"
#include "system/line_writer.h"

namespace console::posix {

namespace {

// Release waits so long for the queue to be written: the closing lines and the usage
// text reach a reader that reads, and output that does not flow holds up no exit.
constexpr int DrainWaitMs = 1000;

HeadlessLine line;
sys::LineWriter lines{sys::StandardOutputSink(), "\n", ""};

void EmitLine() {
  char text[LineTextRoom];
  const size_t length = TakeLineText(line, "\n", text);
  sys::OfferLine(lines, text, length);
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
  sys::DrainLines(lines, DrainWaitMs);
}

constexpr ConsoleBinding headlessBinding{Present, Written, EmitLine, NextTerminalEvent, Apply, Release, false};

}  // namespace

const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts) {
  facts.showsScreen = false;  // the size stays the 80 x 25 the layout is made for
  EnterTerminalModes(false, InputIsTerminal());
  // Lines were lost: under the journal, a warning.
  if (sys::journal::TakesStandardOutput()) lines.notePrefix = sys::journal::LevelPrefix(sys::journal::Level::Problem);
  sys::StartWriting(lines);
  return headlessBinding;
}

}  // namespace console::posix
