// The Win32 bindings PickPlatformBinding picks from, and what they share.
#pragma once

#include "console/console_binding.h"

namespace console::win32 {

// Whether standard output is a console's screen buffer.
bool OutputIsConsole();
// The console window: the model's cells written into its buffer, keys from its input.
const ConsoleBinding& StartConsoleWindowBinding(ConsoleFacts& facts);
// Standard output is no console (a file, a pipe, or nothing at all): every line written
// goes there as UTF-8 text with CR LF line ends.
const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts);

// Keys from the console input on standard input, with the break keys left to the system.
void StartConsoleKeys();
// Waits for the next key press; without console input, for ever. The console window
// reports no other event the console acts on.
ConsoleEvent NextConsoleEvent();
// Nothing to apply: the Win32 console keeps its own cells across a resize.
void ApplyNothing(const ConsoleEvent& event);

// A function of user32, which is loaded on the first call: a process that has loaded
// user32 gets no CTRL_LOGOFF_EVENT or CTRL_SHUTDOWN_EVENT, so it is loaded only when
// the console window needs it. nullptr when it cannot be had; the caller casts it to
// the function's own type.
using AnyFunction = void (*)();
AnyFunction User32Function(const char* name);

}  // namespace console::win32
