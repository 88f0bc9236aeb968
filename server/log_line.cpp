/*
 * Writes lines to the console, and problems to standard error only when no screen is shown.
 */
#include "server/log_line.h"

#include "console/console.h"
#include "system/process.h"

namespace server {

void WriteLogLine(const text::ShortText& line) {
  // Lives until the function returns, so it spans the write.
  console::Statement logLine;
  console::ConsoleWriteLine(line);
}

void TellStandardErrorWhenHeadless(const text::ShortText& problem) {
  if (console::ShowsScreen()) return;
  sys::process::TellStandardError(problem.View());
}

}  // namespace server
