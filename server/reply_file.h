// The five reply lines every answer ends with, read once at start-up from msgfile.txt
// beside the program.
#pragma once

#include <cstdint>

#include "system/files.h"
#include "text/short_text.h"

namespace server {

constexpr int ReplyLineCount = 5;
constexpr char ReplyFileName[] = "msgfile.txt";

// ReplyLines[0] is the first line of the file.
extern text::ShortText ReplyLines[ReplyLineCount];

// Where the reply file's bytes come from: `read` fills at most `size` bytes of `buffer`
// and gives their number, 0 at the end or < 0 on failure; it is not called again after
// either.
struct ByteSource {
  int (*read)(void* context, uint8_t* buffer, int size);
  void* context;
};

// The directory that holds the program, with its last separator; empty when the path
// is unknown, has no separator, or the directory is longer than 255 characters.
text::ShortText ProgramDirectory();

// Reads msgfile.txt from the program's directory, or no file when that file's path is
// unknown or longer than 255 characters: a shortened path could name another file.
void LoadReplyLines();
// The line rules: LF ends a line, CR is dropped but takes a place, Ctrl-Z ends the
// text, 255 places a line, the rest of a longer line is lost.
void ReadReplyLines(const ByteSource& source, text::ShortText (&lines)[ReplyLineCount]);
// The same rules over an open file.
void ReadReplyLines(sys::files::FileHandle file, text::ShortText (&lines)[ReplyLineCount]);
// Opens `path` read-only; a file that cannot be opened leaves every line empty.
void LoadReplyLinesFrom(const text::ShortText& path, text::ShortText (&lines)[ReplyLineCount]);

}  // namespace server
