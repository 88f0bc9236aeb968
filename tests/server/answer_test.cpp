// The answer to one request: the request's first line, then each reply line with CR LF,
// all as plain bytes, cut at 255.
#include <string>

#include <gtest/gtest.h>

#include "server/answer.h"

namespace {

std::string Str(const text::ShortText& text) { return std::string(text.View()); }

struct AnswerCase {
  const char* name;
  std::string received;
  std::string replyLines[server::ReplyLineCount];
  std::string requestLine;
  std::string answer;
};

TEST(Answer, IsTheRequestLineFollowedByTheReplyLines) {
  const std::string two00(200, 'r');
  const AnswerCase cases[] = {
      {"xyz CR LF", "xyz\r\n", {"A", "B", "", "", ""}, "xyz", "xyzA\r\nB\r\n\r\n\r\n\r\n"},
      // 200 + 22 + 23 bytes leave 10 for the third line, which loses its end and its CR LF.
      {"200 bytes without delimiter, cut at 255", two00,
       {"the first reply line", "the second reply line", "the third reply line", "the fourth reply line",
        "the fifth reply line"},
       two00, two00 + "the first reply line\r\nthe second reply line\r\nthe third "},
      {"leading LF", "\nxyz", {"A", "B", "C", "D", "E"}, "", "A\r\nB\r\nC\r\nD\r\nE\r\n"},
      {"leading CR", "\rxyz\n", {"A", "B", "C", "D", "E"}, "", "A\r\nB\r\nC\r\nD\r\nE\r\n"},
      {"NUL before CR", std::string("ab\0cd\r\n", 7), {"", "", "", "", ""}, "ab", "ab\r\n\r\n\r\n\r\n\r\n"},
      {"CR before LF", "ab\rcd\n", {"", "", "", "", ""}, "ab", "ab\r\n\r\n\r\n\r\n\r\n"},
      {"LF before NUL", std::string("ab\ncd\0", 6), {"", "", "", "", ""}, "ab", "ab\r\n\r\n\r\n\r\n\r\n"},
      {"colour codes go literally", "GET\n", {"|14Hi", "|cr", "|P|x", "", ""}, "GET",
       "GET|14Hi\r\n|cr\r\n|P|x\r\n\r\n\r\n"},
      {"high bytes and control bytes as they are", "\xFF\x01\x7F\n", {"\xFA\x1B[1m", "", "", "", ""},
       "\xFF\x01\x7F", "\xFF\x01\x7F\xFA\x1B[1m\r\n\r\n\r\n\r\n\r\n"},
      {"one byte", "z", {"", "", "", "", ""}, "z", "z\r\n\r\n\r\n\r\n\r\n"},
      // 255 characters of reply: the first line alone fills the answer.
      {"a full reply line", "q\n", {std::string(255, 'L'), "B", "", "", ""}, "q", "q" + std::string(254, 'L')},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    text::ShortText lines[server::ReplyLineCount];
    for (int i = 0; i < server::ReplyLineCount; ++i) lines[i] = text::ShortText(c.replyLines[i]);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.received.data());
    int count = static_cast<int>(c.received.size());
    EXPECT_EQ(Str(server::RequestLine(bytes, count)), c.requestLine);
    text::ShortText answer = server::BuildAnswer(bytes, count, lines);
    EXPECT_EQ(Str(answer), c.answer);
  }
}

}  // namespace
