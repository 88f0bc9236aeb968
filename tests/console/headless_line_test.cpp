// Headless line assembly: bytes become their glyphs with the platform's line end, and a
// line past its room goes out in pieces. The dropped lines' note is the line writer's
// (tests/system/line_writer_test.cpp).
#include "console/headless_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console {
namespace {

// Each case feeds bytes through AddToLine and reads the finished text back with TakeLineText,
// which returns its length and leaves the line empty. The overflow callback takes no arguments, so
// the line it drains and the list it fills live at file scope, shared by Emit and the long-line
// test.
HeadlessLine line;
std::vector<std::string> emitted;

void Emit() {
  char text[LineTextRoom];
  emitted.emplace_back(text, TakeLineText(line, "\r\n", text));
}

TEST(HeadlessLine, BytesBecomeGlyphsWithTheLineEndGiven) {
  struct Case {
    std::string bytes;
    const char* lineEnd;
    std::string text;
  } cases[] = {
      {"plain", "\n", "plain\n"},
      {std::string("\x1B[2J\x07\x00", 6), "\r\n", std::string("\xE2\x86\x90[2J\xE2\x80\xA2 \r\n")},
      {"\xB0\xDB\xFF", "\n", "\xE2\x96\x91\xE2\x96\x88\xC2\xA0\n"},
      {"", "\r\n", "\r\n"},
  };
  for (const Case& c : cases) {
    HeadlessLine assembled;
    // No callback is passed, as the longest case is 6 bytes and is not meant to overflow the line.
    AddToLine(assembled, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), nullptr);
    char text[LineTextRoom];
    EXPECT_EQ(std::string(text, TakeLineText(assembled, c.lineEnd, text)), c.text) << c.bytes;
    EXPECT_EQ(assembled.count, 0u);
  }
}

TEST(HeadlessLine, ALineLongerThanItsRoomGoesOutInPieces) {
  emitted.clear();
  const std::string bytes(HeadlessLine::Room * 2 + 5, 'x');
  AddToLine(line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Emit);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], std::string(HeadlessLine::Room, 'x') + "\r\n");
  EXPECT_EQ(line.count, 5u);
  // Two full pieces have gone out through the callback; the last 5 bytes stay in the line until it
  // is taken by hand.
  Emit();
  EXPECT_EQ(emitted[2], "xxxxx\r\n");
}

// The longest text there is: a full line of three-byte glyphs fills its room exactly.
TEST(HeadlessLine, AFullLineOfWideGlyphsFitsItsRoom) {
  emitted.clear();
  const std::string bytes(HeadlessLine::Room, '\xDB');
  AddToLine(line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Emit);
  Emit();
  std::string expected;
  for (size_t i = 0; i < HeadlessLine::Room; ++i) expected += "\xE2\x96\x88";
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], expected + "\r\n");
  EXPECT_EQ(emitted[0].size(), LineTextRoom);
}

}  // namespace
}  // namespace console
