// The five reply lines every answer ends with, read once at start-up from msgfile.txt
// beside the program.
#pragma once

#include "text/short_text.h"

namespace server {

constexpr int ReplyLineCount = 5;
constexpr char ReplyFileName[] = "msgfile.txt";

// ReplyLines[0] is the first line of the file.
extern text::ShortText ReplyLines[ReplyLineCount];

// The program's own full path up to and including its last separator, or empty.
text::ShortText ProgramDirectory();
// The platform's full path of the running program, cut to 255 (empty when unknown).
text::ShortText ProgramPath();

void LoadReplyLines();
// The line rules over an open file: LF ends a line, CR is dropped but takes a place,
// Ctrl-Z ends the text, 255 places a line, the rest of a longer line is lost.
void ReadReplyLines(int fileDescriptor, text::ShortText (&lines)[ReplyLineCount]);
// Opens `path` read-only; a file that cannot be opened leaves every line empty.
void LoadReplyLinesFrom(const text::ShortText& path, text::ShortText (&lines)[ReplyLineCount]);

}  // namespace server
