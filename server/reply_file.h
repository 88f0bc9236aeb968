// The five reply lines every answer ends with, read once at start-up from msgfile.txt
// beside the program.
#pragma once

#include <cstdint>

#include "system/files.h"
#include "text/marked_text.h"
#include "text/short_text.h"

namespace server {

constexpr int ReplyLineCount = 5;
constexpr char ReplyFileName[] = "msgfile.txt";
// The most that is read of the file: five lines of 255 with generous room for the rest
// of lines cut short. What lies beyond is not read (a link to /dev/zero ends here too).
constexpr int ReplyFileReadLimit = 64 * 1024;

// A file another program holds open without sharing it is tried again this long, at
// this pace, before it is given up as unreadable.
constexpr int SharingRetryMs = 5000;
constexpr int SharingRetryPauseMs = 250;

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

// For a program that holds any privilege, before it gives it up: msgfile.txt is taken
// only if neither it nor any link or directory on the way to it can be changed by a user
// other than root and `user`, and held so that what
// LoadReplyLines reads is what was checked.
void HoldReplyFile(uint32_t user);
// Reads msgfile.txt from the program's directory (the held one, if any), or no file when
// that file's path is unknown or longer than 255 characters: a shortened path could name
// another file (the log line then says the name is too long). A file that is there but cannot be read (or may not be, and why) gives
// the line for the log, as does one with a byte order mark (what was done); a missing
// file or one read as plain bytes gives an empty text.
text::ShortText LoadReplyLines();
// What the last reading found wrong, for the service manager's status: "msgfile.txt
// refused: <why>" for a file not trusted, "msgfile.txt unreadable: <why>" for one that
// could not be read; empty when nothing was (a missing file, an encoding told).
text::ShortText ReplyFileTrouble();
// The log line that says what was done for the encoding; empty for plain bytes.
text::ShortText EncodingLine(text::TextEncoding encoding);
// A byte order mark at the start is no part of the text: after a UTF-16 one, the units
// are read as UTF-8 bytes, to which the line rules apply (text/marked_text.h). The line rules: LF ends a line, CR is dropped but takes a place, Ctrl-Z ends the
// text, 255 places a line, the rest of a longer line is lost; nothing past
// ReplyFileReadLimit bytes is read. 0, or the error of a read that failed (the lines
// found before it are kept).
// `encoding`, when given, receives what the first bytes said.
int ReadReplyLines(const ByteSource& source, text::ShortText (&lines)[ReplyLineCount],
                   text::TextEncoding* encoding = nullptr);
// The same rules over an open file.
int ReadReplyLines(sys::files::FileHandle file, text::ShortText (&lines)[ReplyLineCount],
                   text::TextEncoding* encoding = nullptr);
// Opens `path` read-only (one held without sharing is tried again for SharingRetryMs); a
// file that cannot be opened leaves every line empty. The log line, as LoadReplyLines
// gives it.
text::ShortText LoadReplyLinesFrom(const text::ShortText& path, text::ShortText (&lines)[ReplyLineCount]);

}  // namespace server
