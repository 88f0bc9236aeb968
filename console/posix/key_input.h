// Keys from a terminal on standard input: bytes read and decoded, a lone ESC settled by
// its time; the terminal's events come through the same wait.
#pragma once

#include "console/console_binding.h"

namespace console::posix {

// Waits for the next key press or terminal event (see WaitForInput): a resize comes with
// the terminal's size now (0 x 0 when it does not say). Without key input (none, or
// ended) it waits for events only.
ConsoleEvent NextTerminalEvent();

}  // namespace console::posix
