// Paths between UTF-16 and generalised UTF-8: every UTF-16 path comes back unchanged,
// and bytes that no UTF-16 gives name nothing.
#include "text/wide_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string BytesOf(const std::u16string& units, size_t capacity = 64) {
  std::string out(capacity, '\0');
  size_t length = text::Utf8FromUtf16(units.data(), units.size(), out.data(), capacity);
  if (length == text::ConversionFailed) return "(failed)";
  return out.substr(0, length);
}

std::u16string UnitsOf(const std::string& bytes, size_t capacity = 64) {
  std::u16string out(capacity, u'\0');
  size_t count = text::Utf16FromUtf8(bytes.data(), bytes.size(), out.data(), capacity);
  if (count == text::ConversionFailed) return u"(failed)";
  return out.substr(0, count);
}

struct PathCase {
  const char* name;
  std::u16string units;
  std::string bytes;
};

const PathCase PathCases[] = {
    {"Ascii", u"C:\\Relmark\\", "C:\\Relmark\\"},
    {"Cyrillic", u"C:\\Users\\\u0418\u0432\u0430\u043d\\", "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\"},
    {"Chinese", u"\u6587\u4ef6\u5939", "\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9"},
    {"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"LoneHighSurrogate", std::u16string(1, u'\xD83D') + u"x", "\xED\xA0\xBD" "x"},
    {"LoneLowSurrogateAtEnd", std::u16string(u"x") + std::u16string(1, u'\xDE00'), "x\xED\xB8\x80"},
    {"LowBeforeHigh", std::u16string{u'\xDE00', u'\xD83D'}, "\xED\xB8\x80\xED\xA0\xBD"},
};

TEST(WidePath, EveryUtf16PathBecomesItsBytesAndBack) {
  for (const PathCase& c : PathCases) {
    EXPECT_EQ(BytesOf(c.units), c.bytes) << c.name;
    EXPECT_EQ(UnitsOf(c.bytes), c.units) << c.name;
  }
}

TEST(WidePath, BytesNoUtf16GivesFail) {
  const std::string invalid[] = {
      "\x80",              // a continuation byte first
      "\xD0",              // a sequence cut at the end
      "\xD0x",             // a sequence cut by an ordinary byte
      "\xC0\xAF",          // overlong '/', which could pass for a separator
      "\xE0\x80\xAF",      // the same in three bytes
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xED\xA0\xBD\xED\xB8\x80",  // U+1F600 spelt as its two surrogates
  };
  for (const std::string& bytes : invalid) EXPECT_EQ(UnitsOf(bytes), u"(failed)") << testing::PrintToString(bytes);
}

TEST(WidePath, WhatDoesNotFitFails) {
  // Room for all but the last byte or unit, and for exactly all of them.
  EXPECT_EQ(BytesOf(u"ab\u0418", 3), "(failed)");
  EXPECT_EQ(BytesOf(u"ab\u0418", 4), "ab\xD0\x98");
  EXPECT_EQ(BytesOf(u"\U0001F600", 3), "(failed)");
  EXPECT_EQ(UnitsOf("a\xF0\x9F\x98\x80", 2), u"(failed)");
  EXPECT_EQ(UnitsOf("a\xF0\x9F\x98\x80", 3), u"a\U0001F600");
}

}  // namespace
