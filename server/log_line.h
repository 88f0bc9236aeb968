// The lines the program writes: into the log, and the problems standard error must hear.
// Under the journal every line carries its level, and a problem is written there once.
#pragma once

#include "system/journal.h"
#include "text/short_text.h"

namespace server {

using sys::journal::Level;

// One whole line into the log, as one console statement.
void WriteLogLine(const text::ShortText& line, Level level = Level::Info);
// The same inside a statement already held.
void WriteLineAt(Level level, const text::ShortText& line);
// A problem: its line into the log at `level`, and headless also onto standard error as
// "relmark: <problem>", since the log may be a file or a journal nobody reads at once;
// where standard error is the journal that has the log line already, that copy is left out.
void TellProblem(const text::ShortText& line, const text::ShortText& problem, Level level);

// Where the log and standard error lead, and the forms a line takes there (pure, for
// tests): what goes before the log's line, and the line standard error hears (empty: none).
struct OutputStreams {
  bool screen;           // the log is a screen, and standard error its terminal
  bool outputIsJournal;  // standard output, which headless has the log, is the journal's stream
  bool errorIsJournal;
};
struct LineForms {
  const char* logPrefix;
  text::ShortText standardError;
};
OutputStreams CurrentStreams();
LineForms FormLines(const OutputStreams& streams, Level level, const text::ShortText& problem);
// Whether a problem's copy on standard error would reach the journal a second time.
bool JournalHasTheLog(const OutputStreams& streams);

}  // namespace server
