// The headless output both platforms' bindings share: one line assembled, one line
// writer on standard output.
#include "console/headless_output.h"

#include "console/headless_line.h"
#include "system/line_writer.h"

namespace console::headless {

namespace {

// Release waits so long for the queue to be written.
constexpr int DrainWaitMs = 1000;

HeadlessLine line;
const char* lineEnd = "\n";  // the platform's, from StartLines
sys::LineWriter lines{sys::StandardOutputSink(), "\n", ""};

}  // namespace

void LineEnded() {
  char text[LineTextRoom];
  const size_t length = TakeLineText(line, lineEnd, text);
  sys::OfferLine(lines, text, length);
}

void Written(const uint8_t* bytes, size_t count) { AddToLine(line, bytes, count, LineEnded); }

// The bells are dropped; the model's damage is never read here, so it is left as it is
// (and its storage untouched).
void Present(Screen& screen) {
  screen.bellsPending = 0;
}

void StartLines(ConsoleFacts& facts, const char* givenLineEnd, const char* notePrefix, bool outputIsThere) {
  facts.showsScreen = false;  // the size stays the 80 x 25 the layout is made for
  lineEnd = givenLineEnd;
  lines.lineEnd = givenLineEnd;
  lines.notePrefix = notePrefix;
  if (outputIsThere) sys::StartWriting(lines);
}

void DrainLines() { sys::DrainLines(lines, DrainWaitMs); }

}  // namespace console::headless
