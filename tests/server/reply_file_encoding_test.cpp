// The reply file as Notepad saves it: a UTF-8 byte order mark left out, UTF-16 (either
// way round) read as UTF-8, and the line rules kept for what follows. Over bytes in
// memory, so that every build (Win32 under wine) runs the same table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/utf16_bytes.h"

#include "server/reply_file.h"

namespace {

using Lines = std::vector<std::string>;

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

using support::Utf16Bytes;

struct EncodingCase {
  const char* name;
  std::string bytes;
  server::ReplyEncoding encoding;
  Lines lines;
};

TEST(ReplyFileEncoding, MarksAreLeftOutAndUtf16IsReadAsUtf8) {
  const std::string a255(255, 'a');
  const EncodingCase cases[] = {
      {"plain bytes", " : USERID\r\nb\n", server::ReplyEncoding::Bytes, {" : USERID", "b", "", "", ""}},
      {"UTF-8 mark", "\xEF\xBB\xBF : USERID\r\nb\n", server::ReplyEncoding::Utf8Marked, {" : USERID", "b", "", "", ""}},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", server::ReplyEncoding::Utf8Marked, {"", "", "", "", ""}},
      // Only at the start is it a mark; a mark cut short is text.
      {"mark inside the text", "a\xEF\xBB\xBF\n", server::ReplyEncoding::Bytes, {"a\xEF\xBB\xBF", "", "", "", ""}},
      {"part of a mark", "\xEF\xBBx\n", server::ReplyEncoding::Bytes, {"\xEF\xBBx", "", "", "", ""}},
      {"one byte FF", "\xFFx\n", server::ReplyEncoding::Bytes, {"\xFFx", "", "", "", ""}},
      {"UTF-16 little-endian", Utf16Bytes(u" : USERID : UNIX : J\u00f6rg\r\n\u4e2d\r\n", true),
       server::ReplyEncoding::Utf16LittleEndian, {" : USERID : UNIX : J\xC3\xB6rg", "\xE4\xB8\xAD", "", "", ""}},
      {"UTF-16 big-endian", Utf16Bytes(u"x\ny\n", false), server::ReplyEncoding::Utf16BigEndian, {"x", "y", "", "", ""}},
      {"UTF-16 surrogate pair", Utf16Bytes(u"\U0001F600\n", true), server::ReplyEncoding::Utf16LittleEndian,
       {"\xF0\x9F\x98\x80", "", "", "", ""}},
      {"UTF-16 lone surrogates", Utf16Bytes(u"a\xD800" u"b\xDC00\n", true), server::ReplyEncoding::Utf16LittleEndian,
       {"a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "", "", "", ""}},
      {"UTF-16 odd last byte", Utf16Bytes(u"ab", true) + "c", server::ReplyEncoding::Utf16LittleEndian,
       {"ab\xEF\xBF\xBD", "", "", "", ""}},
      // The line rules on the UTF-8 bytes: Ctrl-Z ends the text, 255 places a line.
      {"UTF-16 Ctrl-Z", Utf16Bytes(u"one\n\x1Atwo\n", true), server::ReplyEncoding::Utf16LittleEndian,
       {"one", "", "", "", ""}},
      {"UTF-16 long line", Utf16Bytes(std::u16string(300, u'a') + u"\nnext\n", true),
       server::ReplyEncoding::Utf16LittleEndian, {a255, "next", "", "", ""}},
  };
  for (const EncodingCase& c : cases)
    for (size_t step : {size_t{1}, size_t{512}}) {
      SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(step) + " at a time");
      MemorySource source{c.bytes, step};
      text::ShortText lines[server::ReplyLineCount];
      server::ReplyEncoding encoding = server::ReplyEncoding::Bytes;
      EXPECT_EQ(server::ReadReplyLines(server::ByteSource{MemorySource::Read, &source}, lines, &encoding), 0);
      EXPECT_EQ(encoding, c.encoding);
      Lines got;
      for (const text::ShortText& line : lines) got.emplace_back(line.View());
      EXPECT_EQ(got, c.lines);
    }
}

}  // namespace
