// The line rules of the reply file: how its bytes become the five reply lines.
#pragma once

#include <cstdint>

#include "system/files.h"
#include "text/marked_text.h"
#include "text/short_text.h"

namespace server {

constexpr int ReplyLineCount = 5;
// The most that is read of the file: five lines of 255 with generous room for the rest
// of lines cut short. What lies beyond is not read (a link to /dev/zero ends here too).
constexpr int ReplyFileReadLimit = 64 * 1024;

// Where the reply file's bytes come from: `read` fills at most `size` bytes of `buffer`
// and gives their number, 0 at the end or < 0 on failure; it is not called again after
// either.
struct ByteSource {
  int (*read)(void* context, uint8_t* buffer, int size);
  void* context;
};

// A byte order mark at the start is no part of the text: after a UTF-16 one, the units
// are read as UTF-8 bytes, to which the line rules apply (text/marked_text.h). The line
// rules: LF ends a line, CR is dropped but takes a place, Ctrl-Z ends the text, 255
// places a line, the rest of a longer line is lost; nothing past ReplyFileReadLimit bytes
// is read. 0, or the error of a read that failed (the lines found before it are kept).
// `encoding`, when given, receives what the first bytes said.
int ReadReplyLines(const ByteSource& source, text::ShortText (&lines)[ReplyLineCount],
                   text::TextEncoding* encoding = nullptr);
// The same rules over an open file.
int ReadReplyLines(sys::files::FileHandle file, text::ShortText (&lines)[ReplyLineCount],
                   text::TextEncoding* encoding = nullptr);

}  // namespace server
