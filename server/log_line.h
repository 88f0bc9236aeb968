// The lines the program writes: into the log, and the problems standard error must hear.
#pragma once

#include "text/short_text.h"

namespace server {

// One whole line into the log, as one console statement.
void WriteLogLine(const text::ShortText& line);
// Headless, the log may be a file or a journal nobody reads at once: a problem the
// operator must hear of also goes to standard error, as "relmark: <problem>".
void TellStandardErrorWhenHeadless(const text::ShortText& problem);

}  // namespace server
