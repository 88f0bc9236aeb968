// The POSIX console binding picked: a terminal on standard output, or headless lines.
#include "console/console_binding.h"
#include "console/posix/bindings.h"
#include "console/posix/tty.h"

namespace console {

void PreparePlatformOutput() { posix::OpenOwnOutput(); }

const ConsoleBinding& PickPlatformBinding(ConsoleFacts& facts) {
  if (posix::OutputIsTerminal()) return posix::StartTerminalBinding(facts);
  return posix::StartHeadlessBinding(facts);
}

// A terminal outlives the program.
bool OwnsItsWindow() { return false; }

}  // namespace console
