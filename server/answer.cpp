// Building the answer; every piece is sent as the bytes it is.
#include "server/answer.h"

namespace server {

text::ShortText RequestLine(const uint8_t* received, int count) {
  text::ShortText request(received, static_cast<size_t>(count));
  request = text::ExtractToken('\n', request);
  request = text::ExtractToken('\r', request);
  return text::ExtractToken('\0', request);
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
