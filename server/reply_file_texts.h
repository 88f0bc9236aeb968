// What the log and the service manager are told of the reply file.
#pragma once

#include "text/marked_text.h"
#include "text/short_text.h"

namespace server {

// The log line that says what was done for the encoding; empty for plain bytes.
text::ShortText EncodingLine(text::TextEncoding encoding);
// The log line for a file that is there but cannot be read, and why.
text::ShortText UnreadableLine(const text::ShortText& why);
// The same for the service manager's status: "msgfile.txt unreadable: <why>", and
// "msgfile.txt refused: <why>" for a file not trusted.
text::ShortText UnreadableNote(const text::ShortText& why);
text::ShortText RefusedNote(const text::ShortText& why);

}  // namespace server
