/*
 * Picks the form a line takes from where standard output and error lead, then writes it.
 * TellProblem writes the log line first and then asks FormLines whether standard error needs a
 * copy; the streams are looked up afresh for each of the two steps.
 */
#include "server/log_line.h"

#include <cstring>

#include "console/console.h"
#include "system/process.h"

namespace server {

namespace {

void WriteStandardErrorLine(const text::ShortText& line) {
  // One byte beyond the longest text leaves room for the newline, so both go out in a single call.
  char bytes[text::MaxTextLength + 1];
  std::memcpy(bytes, line.bytes, line.length);
  bytes[line.length] = '\n';
  sys::process::WriteStandardError(bytes, line.length + 1U);
}

// What goes before the log's line.
const char* LogPrefix(const OutputStreams& streams, Level level) {
  return !streams.screen && streams.outputIsJournal ? sys::journal::LevelPrefix(level) : "";
}

}  // namespace

OutputStreams CurrentStreams() {
  return {console::ShowsScreen(), sys::journal::TakesStandardOutput(), sys::journal::TakesStandardError()};
}

bool JournalHasTheLog(const OutputStreams& streams) {
  return !streams.screen && streams.outputIsJournal && streams.errorIsJournal;
}

LineForms FormLines(const OutputStreams& streams, Level level, const text::ShortText& problem) {
  LineForms forms{LogPrefix(streams, level), {}};
  // With output in a file and error in the journal the copy is still made, as the journal has no
  // log line then.
  if (!problem.Empty() && !streams.screen && !JournalHasTheLog(streams))
    forms.standardError = sys::process::StandardErrorLine(problem.View(), level, streams.errorIsJournal);
  return forms;
}

// The prefix goes out as a piece of its own: the line after it keeps all its 255 bytes.
void WriteLineAt(Level level, const text::ShortText& line) {
  const char* prefix = LogPrefix(CurrentStreams(), level);
  if (prefix[0] != '\0') console::ConsoleWrite(prefix);
  console::ConsoleWriteLine(line);
}

void WriteLogLine(const text::ShortText& line, Level level) {
  // Held across prefix and line, so no other holder of the lock writes between them.
  std::lock_guard<sys::Lock> logLine(console::ConsoleLock);
  WriteLineAt(level, line);
}

void TellProblem(const text::ShortText& line, const text::ShortText& problem, Level level) {
  WriteLogLine(line, level);
  const LineForms forms = FormLines(CurrentStreams(), level, problem);
  if (!forms.standardError.Empty()) WriteStandardErrorLine(forms.standardError);
}

}  // namespace server
