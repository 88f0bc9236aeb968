// Keys from a terminal on standard input: bytes read and decoded, a lone ESC settled by
// its time; the terminal's events come through the same wait.
#pragma once

#include "console/console_binding.h"

namespace console::terminal {

// Waits for the next key, and returns a Key without a press as soon as a terminal event
// is due (see WaitForInput). Without key input (none, or ended) it waits for events only.
Key NextTerminalKey();

}  // namespace console::terminal
