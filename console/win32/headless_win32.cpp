// The Win32 build without a console window: standard output redirected to a file or a
// pipe, or no console at all (a service wrapper's detached process). No screen is drawn;
// every line written goes to standard output as UTF-8 text, each byte as its glyph, with
// CR LF as Windows' text files end their lines.
//
// Windows has no write that gives up when a pipe is full, so the lines go through the
// line writer (system/line_writer.h): written at once to a file on a local disk or the
// null device, through its queue and thread otherwise, so that whoever reads the output
// cannot stall the server. A line the queue cannot take is dropped and counted, and the
// count goes out before the next line that fits.
#include <windows.h>

#include "console/console_binding.h"
#include "console/headless_line.h"
#include "console/win32/bindings.h"
#include "system/line_writer.h"

namespace console::win32 {

namespace {

// Release waits so long for the queue to be written: the closing lines and the usage
// text reach a reader that reads, and output that does not flow holds up no exit.
constexpr int DrainWaitMs = 1000;

HeadlessLine line;
sys::LineWriter lines{sys::StandardOutputSink(), "\r\n", ""};

void EmitLine() {
  char text[LineTextRoom];
  const size_t length = TakeLineText(line, "\r\n", text);
  sys::OfferLine(lines, text, length);
}

void Written(const uint8_t* bytes, size_t count) { AddToLine(line, bytes, count, EmitLine); }

// Nothing is shown: the model's changes and bells are dropped.
void Present(Screen& screen) {
  ClearDamage(screen);
  screen.bellsPending = 0;
}

// What is queued goes out before the process ends, unless output does not flow.
void Release() { sys::DrainLines(lines, DrainWaitMs); }

const ConsoleBinding headlessBinding{Present, Written, EmitLine, NextConsoleEvent, ApplyNothing, Release, false};

}  // namespace

const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts) {
  facts.showsScreen = false;  // the size stays the 80 x 25 the layout is made for
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Without a standard output nothing is written.
  if (output != nullptr && output != INVALID_HANDLE_VALUE) sys::StartWriting(lines);
  return headlessBinding;
}

}  // namespace console::win32
