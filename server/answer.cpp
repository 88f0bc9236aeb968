// Building the answer; every piece is sent as the bytes it is.
#include "server/answer.h"

namespace server {

// Up to the first LF, CR or NUL, whichever comes first, within the 255 bytes a text
// holds: one pass over the bytes, for every connection.
text::ShortText RequestLine(const uint8_t* received, int count) {
  const size_t within = count < 0 ? 0 : static_cast<size_t>(count) < text::MaxTextLength ? static_cast<size_t>(count)
                                                                                           : text::MaxTextLength;
  size_t length = 0;
  while (length < within && received[length] != '\n' && received[length] != '\r' && received[length] != '\0')
    ++length;
  return text::ShortText(received, length);
}

text::ShortText BuildAnswer(const uint8_t* received, int count, const text::ShortText (&replyLines)[ReplyLineCount]) {
  text::ShortText answer = RequestLine(received, count);
  for (const text::ShortText& line : replyLines) {
    answer += line;
    answer += "\r\n";
  }
  return answer;
}

}  // namespace server
