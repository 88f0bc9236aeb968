// The POSIX start-up of the console: a terminal on standard output, or headless lines.
#include "console/console_binding.h"
#include "console/posix_bindings.h"
#include "console/terminal_posix.h"

namespace console {

const ConsoleBinding& StartPlatformBinding(ConsoleFacts& facts) {
  if (posix::OutputIsTerminal()) return posix::StartTerminalBinding(facts);
  return posix::StartHeadlessBinding(facts);
}

}  // namespace console
