// The line rules over a reply file as Notepad saves it: the mark found when the reads
// give it in pieces, and the rules applied to the UTF-8 bytes a UTF-16 text gives (the
// decoding itself is text/marked_text's). Over bytes in memory, so that every build
// (Win32 under wine) runs the same table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/utf16_bytes.h"

#include "server/reply_lines.h"

namespace {

using Lines = std::vector<std::string>;
using support::Utf16Bytes;
using text::TextEncoding;

// Gives its bytes `step` at a time, so that a mark may come in pieces.
struct MemorySource {
  std::string bytes;
  size_t step;
  size_t at = 0;
  static int Read(void* context, uint8_t* buffer, int size) {
    auto& source = *static_cast<MemorySource*>(context);
    size_t count = std::min({source.step, static_cast<size_t>(size), source.bytes.size() - source.at});
    std::copy_n(source.bytes.data() + source.at, count, buffer);
    source.at += count;
    return static_cast<int>(count);
  }
};

struct EncodingCase {
  const char* name;
  std::string bytes;
  TextEncoding encoding;
  Lines lines;
};

TEST(ReplyLines, TheLineRulesApplyToTheTextAfterItsMark) {
  const std::string a255(255, 'a');
  const EncodingCase cases[] = {
      {"plain bytes", " : USERID\r\nb\n", TextEncoding::Bytes, {" : USERID", "b", "", "", ""}},
      {"UTF-8 mark", "\xEF\xBB\xBF : USERID\r\nb\n", TextEncoding::Utf8Marked, {" : USERID", "b", "", "", ""}},
      {"part of a mark", "\xEF\xBBx\n", TextEncoding::Bytes, {"\xEF\xBBx", "", "", "", ""}},
      {"UTF-16 little-endian", Utf16Bytes(u" : USERID : UNIX : J\u00f6rg\r\n\u4e2d\r\n", true),
       TextEncoding::Utf16LittleEndian, {" : USERID : UNIX : J\xC3\xB6rg", "\xE4\xB8\xAD", "", "", ""}},
      {"UTF-16 big-endian", Utf16Bytes(u"x\ny\n", false), TextEncoding::Utf16BigEndian, {"x", "y", "", "", ""}},
      // Ctrl-Z ends the text, 255 places a line, on the UTF-8 bytes.
      {"UTF-16 Ctrl-Z", Utf16Bytes(u"one\n\x1Atwo\n", true), TextEncoding::Utf16LittleEndian, {"one", "", "", "", ""}},
      {"UTF-16 long line", Utf16Bytes(std::u16string(300, u'a') + u"\nnext\n", true),
       TextEncoding::Utf16LittleEndian, {a255, "next", "", "", ""}},
      // Three bytes a character: the 255 places end inside the 86th.
      {"UTF-16 long line of three-byte characters", Utf16Bytes(std::u16string(90, u'\u4e2d') + u"\nnext\n", true),
       TextEncoding::Utf16LittleEndian, {[] {
          std::string line;
          for (int i = 0; i < 85; ++i) line += "\xE4\xB8\xAD";
          return line;
        }(), "next", "", "", ""}},
  };
  for (const EncodingCase& c : cases)
    for (size_t step : {size_t{1}, size_t{512}}) {
      SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(step) + " at a time");
      MemorySource source{c.bytes, step};
      text::ShortText lines[server::ReplyLineCount];
      TextEncoding encoding = TextEncoding::Bytes;
      EXPECT_EQ(server::ReadReplyLines(server::ByteSource{MemorySource::Read, &source}, lines, &encoding), 0);
      EXPECT_EQ(encoding, c.encoding);
      Lines got;
      for (const text::ShortText& line : lines) got.emplace_back(line.View());
      EXPECT_EQ(got, c.lines);
    }
}

}  // namespace
