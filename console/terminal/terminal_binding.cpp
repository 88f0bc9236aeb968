// The terminal binding: the model's changed cells through the diff renderer and its
// front buffer, in one write per statement; keys from the terminal; redrawn whole after
// a resize, a stop or stalled output.
#include "console/console.h"
#include "console/terminal/bindings.h"
#include "console/terminal/key_input.h"
#include "console/terminal/tty.h"
#include "console/terminal/render.h"

namespace console::terminal {

namespace {

TerminalView view;
char renderBuffer[64 * 1024];

// A terminal that takes nothing for this long (stopped output, a reader gone quiet) is
// left behind: the view is forgotten and the whole screen drawn once it takes bytes again.
constexpr int TerminalWaitMs = 1000;
bool outputStalled = false;
bool wholeRedrawDue = false;
bool renderCut = false;  // a flush of this render did not all go out
bool released = false;

void FlushRender(ByteSink& sink) {
  if (!renderCut && WriteOutput(sink.buffer, sink.size, TerminalWaitMs) < sink.size) renderCut = true;
  sink.size = 0;
}

void ForgetView() {
  InvalidateView(view);
  wholeRedrawDue = true;
}

void SetStalled(bool stalled) {
  outputStalled = stalled;
  SetOutputStalled(stalled);
}

// Stopped or resized, the terminal may show anything: what it shows is drawn afresh,
// as far as it fits the terminal's size now.
void TakeEvents() {
  int events = TakeTerminalEvents();
  if (events & Continued) ReEnterTerminalModes();
  if (events & Resized) {
    int columns = 0, rows = 0;
    if (ReadScreenSize(columns, rows)) {
      view.terminalColumns = columns;
      view.terminalRows = rows;
    }
  }
  if (events != 0) ForgetView();
}

void Present(Screen& screen) {
  if (!released) TakeEvents();
  if (outputStalled) {
    if (!OutputReady()) {
      ClearDamage(screen);
      screen.bellsPending = 0;
      return;
    }
    SetStalled(false);
  }
  ByteSink sink{renderBuffer, sizeof renderBuffer};
  sink.flush = FlushRender;
  renderCut = false;
  if (wholeRedrawDue) {
    wholeRedrawDue = false;
    sink.Put("\x18");  // CAN ends any sequence a cut write left open
    for (int row = 1; row <= screen.rows; ++row) MarkDamaged(screen, row, 1, screen.columns);
  }
  RenderChanges(screen, view, sink);
  if (sink.size > 0) FlushRender(sink);
  if (renderCut) {
    ForgetView();
    SetStalled(true);
  }
}

void Ignore(const uint8_t*, size_t) {}
void IgnoreLineEnd() {}

void Release() {
  released = true;
  LeaveTerminalModes();
}

constexpr ConsoleBinding terminalBinding{Present, Ignore, IgnoreLineEnd, NextTerminalKey, Release};

}  // namespace

const ConsoleBinding& StartTerminalBinding(ConsoleFacts& facts) {
  // A terminal cannot report the attribute under its cursor: light grey on black.
  facts.attribute = 0x07;
  facts.showsScreen = true;
  ReadScreenSize(facts.columns, facts.rows);
  InvalidateView(view);
  bool inputIsTerminal = InputIsTerminal();
  EnterTerminalModes(true, inputIsTerminal);
  WatchTerminal(PresentUnderCallerLock);
  return terminalBinding;
}

}  // namespace console::terminal
