// The Win32 start-up of the console: the console window.
#include "console/console_binding.h"
#include "console/win32/bindings.h"

namespace console {

const ConsoleBinding& StartPlatformBinding(ConsoleFacts& facts) { return win32::StartConsoleWindowBinding(facts); }

}  // namespace console
