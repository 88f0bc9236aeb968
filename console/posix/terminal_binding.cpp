// The terminal binding: the model's changed cells through the diff renderer and its
// front buffer, in one write per statement; keys and the terminal's events from the key
// wait. Output the terminal cannot take now waits in a bounded tail.
#include <atomic>
#include <cstring>

#include "console/posix/bindings.h"
#include "console/posix/key_input.h"
#include "console/posix/render.h"
#include "console/posix/tty.h"

namespace console::posix {

namespace {

TerminalView view;
char renderBuffer[64 * 1024];

// Output the terminal did not take at once (a slow link, a stopped terminal, a reader
// gone quiet) waits here, in order, and is sent as the terminal takes it: a short stall
// costs what was drawn meanwhile. Past its bound the tail is dropped and what the
// terminal shows is unknown: nothing more is drawn until it takes bytes again, and then
// the whole screen.
constexpr size_t TailRoom = 8 * 1024;
char tail[TailRoom];
size_t tailSize = 0;
// Output that is gone (a hung-up terminal) is never written again.
bool outputGone = false;
bool overflowed = false;  // the tail passed its bound: waiting for the terminal to take bytes
bool unknown = false;     // what the terminal shows is unknown: the next present draws it whole
std::atomic<bool> released{false};  // set from whoever releases, without the lock

// A stalled terminal is offered its redraw no sooner than this after the tail overflowed.
constexpr int OverflowRetryMs = 100;

// What a terminal needs written before it is drawn whole: any escape sequence a dropped
// tail left open ended, colours reset, autowrap off.
constexpr char RedrawPrefix[] = "\x18\x1b[0m\x1b[?7l";

// The one way into "unknown": what waits is dropped, and the view forgotten.
void Invalidate() {
  tailSize = 0;
  InvalidateView(view);
  unknown = true;
}

void Gone() {
  outputGone = true;
  tailSize = 0;
  WatchForRoom(false);
}

// As much of the tail as the terminal takes now; the rest is watched for room.
void Drain() {
  if (tailSize == 0 || outputGone) return;
  size_t written = 0;
  if (WriteOutput(tail, tailSize, &written) == Output::Gone) return Gone();
  tailSize -= written;
  std::memmove(tail, tail + written, tailSize);
  WatchForRoom(tailSize > 0);
}

// Bytes of the present going out: after what waits, and kept in the tail when the
// terminal does not take them now.
void Send(const char* bytes, size_t count) {
  if (outputGone || overflowed) return;
  Drain();
  if (tailSize == 0) {
    size_t written = 0;
    if (WriteOutput(bytes, count, &written) == Output::Gone) return Gone();
    bytes += written;
    count -= written;
  }
  if (count == 0 || outputGone) return;
  if (tailSize + count > TailRoom) {
    overflowed = true;
    WatchForRoom(true, OverflowRetryMs);
    return;
  }
  std::memcpy(tail + tailSize, bytes, count);
  tailSize += count;
  WatchForRoom(true);
}

void Flush(ByteSink& sink) {
  Send(sink.buffer, sink.size);
  sink.size = 0;
}

// After an overflow, whether the terminal takes bytes again (then it is drawn whole).
void LookForRoom() {
  if (Output room = OutputRoom(); room == Output::Gone) {
    Gone();
  } else if (room == Output::Taken) {
    overflowed = false;
    WatchForRoom(false);
  } else {
    WatchForRoom(true, OverflowRetryMs);
  }
}

void Present(Screen& screen) {
  if (overflowed && !outputGone) LookForRoom();
  if (outputGone || overflowed) {
    // Not shown now, it is shown whole later: the model's damage and bells are dropped.
    ClearDamage(screen);
    screen.bellsPending = 0;
    return;
  }
  ByteSink sink{renderBuffer, sizeof renderBuffer};
  sink.flush = Flush;
  const bool whole = unknown;
  if (whole) sink.Put(RedrawPrefix);
  RenderChanges(screen, view, sink, whole);
  unknown = false;
  if (sink.size > 0) Flush(sink);
  // Cut off inside this render: the view holds cells that never went out.
  if (overflowed) Invalidate();
}

// Stopped or resized, the terminal may show anything: what it shows is drawn afresh, as
// far as it fits the terminal's size now. Room again after an overflow: drawn whole.
void Apply(const ConsoleEvent& event) {
  if (released) return;
  switch (event.kind) {
    case EventKind::Continued:
      ReEnterTerminalModes();
      Invalidate();
      break;
    case EventKind::Resized:
      if (event.columns > 0 && event.rows > 0) {
        view.terminalColumns = event.columns;
        view.terminalRows = event.rows;
      }
      Invalidate();
      break;
    case EventKind::OutputFlows:
      if (overflowed) return LookForRoom();
      Drain();
      break;
    default:
      break;
  }
}

void Release() {
  released = true;
  LeaveTerminalModes();
}

// The terminal does not move rectangles for the console: a scroll is drawn as damage.
constexpr ConsoleBinding terminalBinding{Present, nullptr, nullptr, NextTerminalEvent, Apply, Release, false};

}  // namespace

const ConsoleBinding& StartTerminalBinding(ConsoleFacts& facts) {
  // A terminal cannot report the attribute under its cursor: light grey on black.
  facts.attribute = 0x07;
  facts.showsScreen = true;
  ReadScreenSize(facts.columns, facts.rows);
  EnterTerminalModes(true, InputIsTerminal());
  return terminalBinding;
}

}  // namespace console::posix
