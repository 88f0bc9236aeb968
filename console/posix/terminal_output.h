// The terminal binding's output, kept in one struct and written only by the functions
// below: what the terminal shows (the view), the output it has not taken yet (the tail),
// and whether what it shows is known. Each runs under the console's lock (present and
// apply do), on whichever thread holds it; the terminal is reached through a port that
// tests replace with a fake.
#pragma once

#include <cstddef>

#include "console/posix/render.h"
#include "console/posix/tty.h"
#include "console/screen.h"

namespace console::posix {

// The terminal as the output sees it; `context` is handed back to every call.
struct TerminalPort {
  // What the terminal takes at once of `count` bytes (how much in `written`); never waits.
  Output (*write)(void* context, const char* bytes, size_t count, size_t* written);
  // Whether it would take bytes now.
  Output (*room)(void* context);
  // Whether the key wait also ends when the terminal takes bytes, from `afterMs` on.
  void (*watchForRoom)(void* context, bool watch, int afterMs);
  void* context;
};
// Standard output, a terminal (tty.h).
TerminalPort StandardOutputPort();

// Output the terminal did not take at once (a slow link, a stopped terminal, a reader
// gone quiet) waits in the tail, in order, and is sent as the terminal takes it: a short
// stall costs what was drawn meanwhile. Past its bound the tail is dropped and what the
// terminal shows is unknown: nothing more is drawn until it takes bytes again, and then
// the whole screen.
struct TerminalOutput {
  static constexpr size_t TailRoom = 8 * 1024;
  // A stalled terminal is offered its redraw no sooner than this after the tail overflowed.
  static constexpr int OverflowRetryMs = 100;

  TerminalPort port;
  size_t tailSize = 0;
  bool gone = false;        // hung up: never written again
  bool overflowed = false;  // the tail passed its bound: waiting for the terminal to take bytes
  bool unknown = false;     // what the terminal shows is unknown: the next present draws it whole
  // After the small members above, as its own small members lead its cells: constructed,
  // the output has written one page.
  TerminalView view;
  char tail[TailRoom];
  char renderBuffer[64 * 1024];
};

// What a terminal needs written before it is drawn whole: any escape sequence a dropped
// tail left open ended, colours reset, autowrap off.
constexpr char RedrawPrefix[] = "\x18\x1b[0m\x1b[?7l";

// Brings the terminal up to the model in as few writes as the render buffer allows; when
// the terminal takes nothing now (overflowed, gone), the model's damage and bells are
// dropped, as it is drawn whole later.
void PresentOn(TerminalOutput& output, Screen& screen);
// Bytes going out (the render's): after what waits, and kept in the tail when the
// terminal does not take them now; past the tail's bound nothing more goes out until
// the terminal takes bytes again.
void Send(TerminalOutput& output, const char* bytes, size_t count);
// The key wait saw room on the terminal again: the tail goes out, or after an
// overflow the next present draws the terminal whole.
void RoomAgain(TerminalOutput& output);
// The terminal now has this size (0 x 0: it does not say, the last size is kept).
void Resize(TerminalOutput& output, int columns, int rows);
// The one way into "unknown" (continued after a stop, resized, or taking bytes again
// after the tail overflowed): what waits is dropped and the view forgotten.
void MakeUnknown(TerminalOutput& output);

}  // namespace console::posix
