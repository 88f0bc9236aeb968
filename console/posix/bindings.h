// The POSIX bindings PickPlatformBinding picks from.
#pragma once

#include "console/console_binding.h"

namespace console::posix {

// Standard output is a terminal: the model's cells drawn on it, keys from it.
const ConsoleBinding& StartTerminalBinding(ConsoleFacts& facts);
// Standard output is no terminal: every line written goes there as UTF-8 text.
const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts);

}  // namespace console::posix
