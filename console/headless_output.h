// The program's headless output, as both platforms' headless bindings give it: every
// line written goes to standard output as UTF-8 text, each byte as its glyph, through the
// line writer (system/line_writer.h), so that a file on a frozen file system or a pipe
// nobody reads holds its thread, never the server. Nothing is shown. Each platform's
// binding adds its keys, its line end and what it puts back on release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console_binding.h"

namespace console::headless {

// The binding's written, lineEnded and present.
void Written(const uint8_t* bytes, size_t count);
void LineEnded();
void Present(Screen& screen);
// Lines end with `lineEnd` and the dropped-lines note has `notePrefix` before it. They
// are written from now on where `outputIsThere` (a process without a standard output
// writes nothing).
void StartLines(ConsoleFacts& facts, const char* lineEnd, const char* notePrefix, bool outputIsThere);
// Waits a while for what is queued to be written: the closing lines and the usage text
// reach a reader that reads, and output that does not flow holds up no exit.
void DrainLines();

}  // namespace console::headless
