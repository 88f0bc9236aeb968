// A text as Notepad saves it: the mark left out, UTF-16 either way round given as UTF-8,
// and what is no character as U+FFFD. Every build (Win32 under wine) runs the table.
#include "text/marked_text.h"

#include <string>

#include <gtest/gtest.h>

#include "support/utf16_bytes.h"

namespace {

using support::Utf16Bytes;
using text::TextEncoding;

// Gives its bytes one at a time, and counts the calls after the end.
struct StoredBytes {
  std::string bytes;
  size_t at = 0;
  int callsAfterTheEnd = 0;
  static int Next(void* context) {
    auto& self = *static_cast<StoredBytes*>(context);
    if (self.at > self.bytes.size()) ++self.callsAfterTheEnd;
    if (self.at >= self.bytes.size()) {
      self.at = self.bytes.size() + 1;
      return -1;
    }
    return static_cast<uint8_t>(self.bytes[self.at++]);
  }
};

struct DecodingCase {
  const char* name;
  std::string stored;
  TextEncoding encoding;
  std::string text;
};

const std::string NoCharacter = "\xEF\xBF\xBD";

TEST(MarkedText, TheMarkIsLeftOutAndUtf16IsGivenAsUtf8) {
  const DecodingCase cases[] = {
      {"empty", "", TextEncoding::Bytes, ""},
      {"plain bytes", " : USERID\r\nb\n", TextEncoding::Bytes, " : USERID\r\nb\n"},
      {"UTF-8 mark", "\xEF\xBB\xBF : USERID\r\n", TextEncoding::Utf8Marked, " : USERID\r\n"},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", TextEncoding::Utf8Marked, ""},
      // Only at the start is it a mark; a mark cut short is text.
      {"mark inside the text", "a\xEF\xBB\xBF\n", TextEncoding::Bytes, "a\xEF\xBB\xBF\n"},
      {"part of a mark", "\xEF\xBBx\n", TextEncoding::Bytes, "\xEF\xBBx\n"},
      {"part of a mark at the end", "\xEF\xBB", TextEncoding::Bytes, "\xEF\xBB"},
      {"one byte FF", "\xFFx\n", TextEncoding::Bytes, "\xFFx\n"},
      {"FE alone", "\xFE", TextEncoding::Bytes, "\xFE"},
      {"UTF-16 mark alone", "\xFF\xFE", TextEncoding::Utf16LittleEndian, ""},
      {"UTF-16 little-endian", Utf16Bytes(u" : J\u00f6rg\r\n\u4e2d", true), TextEncoding::Utf16LittleEndian,
       " : J\xC3\xB6rg\r\n\xE4\xB8\xAD"},
      {"UTF-16 big-endian", Utf16Bytes(u"x\ny\u00e9", false), TextEncoding::Utf16BigEndian, "x\ny\xC3\xA9"},
      {"surrogate pair", Utf16Bytes(u"\U0001F600", true), TextEncoding::Utf16LittleEndian, "\xF0\x9F\x98\x80"},
      {"lone surrogates", Utf16Bytes(u"a\xD800" u"b\xDC00", true), TextEncoding::Utf16LittleEndian,
       "a" + NoCharacter + "b" + NoCharacter},
      // The unit after a lone high surrogate is read again as a character of its own.
      {"high surrogate before a pair", Utf16Bytes(u"\xD800\U0001F600", false), TextEncoding::Utf16BigEndian,
       NoCharacter + "\xF0\x9F\x98\x80"},
      {"high surrogate at the end", Utf16Bytes(u"a\xD800", true), TextEncoding::Utf16LittleEndian, "a" + NoCharacter},
      {"odd last byte", Utf16Bytes(u"ab", true) + "c", TextEncoding::Utf16LittleEndian, "ab" + NoCharacter},
      // UTF-16 gives bytes the line rules act on: NUL and Ctrl-Z are characters here.
      {"NUL and Ctrl-Z in UTF-16", Utf16Bytes(std::u16string(u"a\0\x1A", 3), true), TextEncoding::Utf16LittleEndian,
       std::string("a\0\x1A", 3)},
  };
  for (const DecodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    StoredBytes stored{c.stored};
    text::MarkedTextReader reader(StoredBytes::Next, &stored);
    std::string got;
    for (int byte = reader.Peek(); byte >= 0; byte = reader.Peek()) {
      EXPECT_EQ(reader.Peek(), byte) << "a second look gave another byte";
      got += static_cast<char>(byte);
      reader.Take();
    }
    EXPECT_EQ(reader.Peek(), -1);
    EXPECT_EQ(reader.Encoding(), c.encoding);
    EXPECT_EQ(got, c.text);
    EXPECT_EQ(stored.callsAfterTheEnd, 0);
  }
}

}  // namespace
