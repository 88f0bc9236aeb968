// The headless binding on POSIX: the shared headless output (console/headless_output.h)
// with LF line ends, keys from a terminal on standard input if there is one, and the
// dropped-lines note a warning under the journal.
#include "console/headless_output.h"
#include "console/posix/bindings.h"
#include "console/posix/key_input.h"
#include "console/posix/tty.h"
#include "system/journal.h"

namespace console::posix {

namespace {

// Keys may still come from a terminal on standard input; its modes come back after a stop.
void Apply(const ConsoleEvent& event) {
  if (event.kind == EventKind::Continued) ReEnterTerminalModes();
}

void Release() {
  if (InputIsTerminal()) LeaveTerminalModes();
  headless::DrainLines();
}

constexpr ConsoleBinding headlessBinding{
    headless::Present, headless::Written, headless::LineEnded, NextTerminalEvent, Apply, Release, false};

}  // namespace

const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts) {
  EnterTerminalModes(false, InputIsTerminal());
  // Lines were lost: under the journal, a warning.
  const char* notePrefix =
      sys::journal::TakesStandardOutput() ? sys::journal::LevelPrefix(sys::journal::Level::Problem) : "";
  headless::StartLines(facts, "\n", notePrefix, true);
  return headlessBinding;
}

}  // namespace console::posix
