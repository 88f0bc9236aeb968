// The terminal binding: the model's changed cells through the diff renderer and its
// front buffer, in one write per statement; keys from the terminal; redrawn whole after
// a resize, a stop or stalled output.
#include "console/terminal/bindings.h"
#include "console/terminal/key_input.h"
#include "console/terminal/render.h"
#include "console/terminal/tty.h"

namespace console::terminal {

namespace {

TerminalView view;
char renderBuffer[64 * 1024];

// Output the terminal did not take at once is not waited for (a stopped terminal, a
// reader gone quiet): the view is forgotten and the whole screen drawn once it takes
// bytes again. Output that is gone (a hung-up terminal) is never written again.
bool outputStalled = false;
bool outputGone = false;
bool wholeRedrawDue = false;
bool renderCut = false;  // a flush of this render did not all go out
bool released = false;

void FlushRender(ByteSink& sink) {
  if (!renderCut && !outputGone) {
    Output output = WriteOutput(sink.buffer, sink.size);
    if (output == Output::Gone) outputGone = true;
    if (output != Output::Taken) renderCut = true;
  }
  sink.size = 0;
}

void ForgetView() {
  InvalidateView(view);
  wholeRedrawDue = true;
}

void SetStalled(bool stalled) {
  outputStalled = stalled;
  SetOutputStalled(stalled && !outputGone);
}

// Stopped or resized, the terminal may show anything: what it shows is drawn afresh,
// as far as it fits the terminal's size now.
void TakeEvents() {
  int events = TakeTerminalEvents();
  if (released) return;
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

// What the terminal is not shown now it is shown whole later: the model's damage and
// bells are dropped.
void LeaveOut(Screen& screen) {
  ClearDamage(screen);
  screen.bellsPending = 0;
}

void Present(Screen& screen) {
  TakeEvents();
  if (outputStalled && !outputGone) {
    Output room = OutputRoom();
    if (room == Output::Gone) outputGone = true;
    if (room == Output::Taken) SetStalled(false);
    else SetStalled(true);  // looked at again a moment from now
  }
  if (outputStalled || outputGone) return LeaveOut(screen);
  ByteSink sink{renderBuffer, sizeof renderBuffer};
  sink.flush = FlushRender;
  renderCut = false;
  if (wholeRedrawDue) {
    wholeRedrawDue = false;
    sink.Put(RedrawPrefix);
    for (int row = 1; row <= screen.rows; ++row) MarkDamaged(screen, row, 1, screen.columns);
  }
  RenderChanges(screen, view, sink);
  if (sink.size > 0) FlushRender(sink);
  if (renderCut) {
    ForgetView();
    SetStalled(true);
  }
}

void Release() {
  released = true;
  LeaveTerminalModes();
}

// The terminal does not move rectangles for the console: a scroll is drawn as damage.
constexpr ConsoleBinding terminalBinding{Present, nullptr, nullptr, NextTerminalKey, Release, false};

}  // namespace

const ConsoleBinding& StartTerminalBinding(ConsoleFacts& facts) {
  // A terminal cannot report the attribute under its cursor: light grey on black.
  facts.attribute = 0x07;
  facts.showsScreen = true;
  ReadScreenSize(facts.columns, facts.rows);
  InvalidateView(view);
  EnterTerminalModes(true, InputIsTerminal());
  return terminalBinding;
}

}  // namespace console::terminal
