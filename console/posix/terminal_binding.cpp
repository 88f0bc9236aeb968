// The terminal binding: the model's changed cells through the diff renderer, in one
// write per statement, output the terminal cannot take now kept in the binding's
// TerminalOutput (terminal_output.h); keys and the terminal's events from the key wait.
#include <atomic>

#include "console/posix/bindings.h"
#include "console/posix/key_input.h"
#include "console/posix/terminal_output.h"
#include "console/posix/tty.h"
#include "system/reserved.h"

namespace console::posix {

namespace {

// Set aside when the binding starts (system/reserved.h): headless there is none, and
// pages nothing has drawn into cost no memory.
TerminalOutput* output = nullptr;
std::atomic<bool> released{false};  // set from whoever releases, without the lock

void Present(Screen& screen) { PresentOn(*output, screen); }

// Stopped or resized, the terminal may show anything: what it shows is drawn afresh, as
// far as it fits the terminal's size now. Room again after an overflow: drawn whole.
void Apply(const ConsoleEvent& event) {
  if (released) return;
  switch (event.kind) {
    case EventKind::Continued:
      ReEnterTerminalModes();
      MakeUnknown(*output);
      break;
    case EventKind::Resized:
      Resize(*output, event.columns, event.rows);
      break;
    case EventKind::OutputFlows:
      RoomAgain(*output);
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
  output = &sys::ReserveObject<TerminalOutput>();
  output->port = StandardOutputPort();
  EnterTerminalModes(true, InputIsTerminal());
  return terminalBinding;
}

}  // namespace console::posix
