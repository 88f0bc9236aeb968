// The Win32 build without a console window: standard output redirected to a file or a
// pipe, or no console at all (a service wrapper's detached process). The shared headless
// output (console/headless_output.h) with CR LF, as Windows' text files end their lines,
// and keys where there is console input.
//
// Windows has no write that gives up when a pipe is full, so a pipe's lines go through
// the line writer's queue and thread; a file on a local disk and NUL take them at once.
#include <windows.h>

#include "console/headless_output.h"
#include "console/win32/bindings.h"

namespace console::win32 {

namespace {

// What is queued goes out before the process ends, unless output does not flow.
const ConsoleBinding headlessBinding{
    headless::Present, headless::Written, headless::LineEnded, NextConsoleEvent, ApplyNothing, headless::DrainLines,
    false};

}  // namespace

const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Without a standard output nothing is written.
  headless::StartLines(facts, "\r\n", "", output != nullptr && output != INVALID_HANDLE_VALUE);
  return headlessBinding;
}

}  // namespace console::win32
