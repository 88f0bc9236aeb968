// What the console needs of the platform's terminal; one implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace console::platform {

bool OutputIsTerminal();
bool InputIsTerminal();
// Falls back to 80 x 25 when the terminal does not say.
void ReadScreenSize(int& columns, int& rows);
// Key input without echo or line editing (signals kept), autowrap off; Ctrl-C still ends
// the process at once, after the terminal's modes have been put back.
void EnterTerminalModes(bool outputIsTerminal, bool inputIsTerminal);
void LeaveTerminalModes();
// Writes all of it, in one system call unless the platform takes less.
void WriteOutput(const char* bytes, size_t count);
// Bytes read (> 0), 0 when timeoutMs passed first (-1: wait without limit), -1 at the
// end of input.
int ReadInput(uint8_t* buffer, int size, int timeoutMs);
// Milliseconds from a fixed point, for the key decoder's timing.
int64_t NowMs();
[[noreturn]] void WaitForever();

}  // namespace console::platform
