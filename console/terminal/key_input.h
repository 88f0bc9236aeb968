// Keys from a terminal on standard input: bytes read and decoded, a lone ESC settled by
// its time.
#pragma once

#include "console/console_binding.h"

namespace console::terminal {

// Waits for the next key; for ever once input has ended or when there is no terminal.
Key NextTerminalKey();

}  // namespace console::terminal
