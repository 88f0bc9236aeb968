// The answer to one request: its first line directly followed by the five reply lines.
#pragma once

#include <cstdint>

#include "server/reply_file.h"
#include "text/short_text.h"

namespace server {

constexpr int ReceiveBufferSize = 200;

// The received bytes before the first LF, CR or NUL.
text::ShortText RequestLine(const uint8_t* received, int count);
// Request line, then each reply line with CR LF after it, cut at 255 bytes.
text::ShortText BuildAnswer(const uint8_t* received, int count, const text::ShortText (&replyLines)[ReplyLineCount]);

}  // namespace server
