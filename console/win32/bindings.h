// The Win32 bindings StartPlatformBinding picks from.
#pragma once

#include "console/console_binding.h"

namespace console::win32 {

// The console window: the model's cells written into its buffer, keys from its input.
const ConsoleBinding& StartConsoleWindowBinding(ConsoleFacts& facts);

}  // namespace console::win32
