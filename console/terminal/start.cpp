// The POSIX start-up of the console: a terminal on standard output, or headless lines.
#include "console/console_binding.h"
#include "console/terminal/bindings.h"
#include "console/terminal/tty.h"

namespace console {

void PreparePlatformOutput() { terminal::OpenOwnOutput(); }

const ConsoleBinding& StartPlatformBinding(ConsoleFacts& facts) {
  if (terminal::OutputIsTerminal()) return terminal::StartTerminalBinding(facts);
  return terminal::StartHeadlessBinding(facts);
}

// A terminal outlives the program.
bool OwnsItsWindow() { return false; }

}  // namespace console
