// The colour-code writer over the memory console: which bar pairs act, raw mode, the
// line-break code, and the measuring and centring of coded texts.
#include "console/colour_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/console.h"

namespace console {
namespace {

// The length goes along with the bytes, so a zero byte inside a text, as in one of the bar pair
// cases, counts as a character instead of ending it.
text::ShortText Text(const std::string& s) { return text::ShortText(s.data(), s.size()); }

// Columns and rows count from 1 on the whole screen, even while an output window is set, and both
// ends are included: 1 to 3 gives three characters.
std::string RowText(int row, int from, int to) {
  std::string text;
  for (int column = from; column <= to; ++column)
    text += static_cast<char>(ConsoleScreen().At(column, row).character);
  return text;
}

// Two hex digits a cell, background first: a cell of 0x2C before one of 0x2E reads "2C2E".
std::string RowAttributes(int row, int from, int to) {
  std::string text;
  char hex[3];
  for (int column = from; column <= to; ++column) {
    std::snprintf(hex, sizeof hex, "%02X", ConsoleScreen().At(column, row).attribute);
    text += hex;
  }
  return text;
}

std::string Repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

constexpr uint8_t StartAttribute = 0x2E;  // yellow on green: every code changes something

class ColourCodesTest : public ::testing::Test {
 protected:
  // The console is state shared by the tests, so each starts from a newly bound one. If the
  // colours did not come out as StartAttribute, the expected attributes below would mean nothing,
  // hence the assertion that ends the test.
  void SetUp() override {
    BindMemoryConsole(80, 25, 0x07);
    SetBackground(2);
    SetForeground(14);
    ASSERT_EQ(TextAttribute(), StartAttribute);
  }
  static int CursorColumn() { return ConsoleScreen().cursorColumn; }
  static int CursorRow() { return ConsoleScreen().cursorRow; }
};

TEST_F(ColourCodesTest, EmptyTextWritesNothing) {
  WritePiped(text::ShortText());
  EXPECT_EQ(TextAttribute(), StartAttribute);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(RowText(1, 1, 80), std::string(80, ' '));
}

TEST_F(ColourCodesTest, EmptyLineIsALineEndAlone) {
  // Away from column 1, so that the return to the line's start shows as well as the step down.
  MoveCursorTo(5, 3);
  WritePipedLine(text::ShortText());
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(RowText(3, 1, 80), std::string(80, ' '));
}

TEST_F(ColourCodesTest, LineBreakCodeEndsTheLine) {
  WritePiped(text::ShortText("ab|crcd"));
  EXPECT_EQ(RowText(1, 1, 3), "ab ");
  EXPECT_EQ(RowText(2, 1, 3), "cd ");
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 2);
}

TEST_F(ColourCodesTest, LineBreakCodeEndsTheLineInsideTheWindow) {
  // The window's left edge, column 3, is where both line ends return to. Rows go 8, then 9 after
  // the code, then 10 after the line's own end.
  SetOutputWindow(3, 8, 77, 20);
  WritePipedLine(text::ShortText("ab|crcd"));
  EXPECT_EQ(RowText(8, 1, 5), "  ab ");
  EXPECT_EQ(RowText(9, 1, 5), "  cd ");
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 10);
}

// `shown` also gives the cursor's column, and may have at most six characters: the check pads it
// to six, and a longer one would make that unsigned subtraction wrap.
struct PairCase {
  std::string text;
  std::string shown;   // what lands in row 1 from column 1
  uint8_t attribute;   // TextAttribute afterwards
};

// Starting from yellow on green, bar pairs either act (and show nothing) or are shown.
TEST_F(ColourCodesTest, WhichBarPairsAreCodes) {
  // Up to 15 the number replaces the foreground and keeps background 2, so 12 gives 0x2C. From 16
  // to 31 the low three bits of number - 16 replace the background and keep foreground 14: 23
  // gives 7, so 0x7E. Zero is the exception, setting both to 0x07 rather than giving 0x20.
  const PairCase cases[] = {
      {"|12", "", 0x2C},
      {"|00", "", 0x07},
      {"|-0", "", 0x07},
      {"|+0", "", 0x07},
      {"|$F", "", 0x2F},
      {"|$a", "", 0x2A},
      {"| 9", "", 0x29},
      {"|+9", "", 0x29},
      {"|01", "", 0x21},
      {"|15", "", 0x2F},
      {"|16", "", 0x0E},
      {"|24", "", 0x0E},  // only three background bits: 24 is black like 16
      {"|23", "", 0x7E},
      {"|31", "", 0x7E},
      {"|17", "", 0x1E},
      {"|32", "|32", StartAttribute},  // a number but no code
      {"|99", "|99", StartAttribute},
      {"|-1", "|-1", StartAttribute},  // low 8 bits 255
      {"|5 ", "|5 ", StartAttribute},
      {"|  ", "|  ", StartAttribute},
      {"|$ ", "|$ ", StartAttribute},
      {"|+ ", "|+ ", StartAttribute},
      {"|1A", "|1A", StartAttribute},
      {"|AB", "|AB", StartAttribute},
      {"|$g", "|$g", StartAttribute},
      {"|CR", "|CR", StartAttribute},
      {"|Cr", "|Cr", StartAttribute},
      {"|cR", "|cR", StartAttribute},
      {"x|", "x|", StartAttribute},    // too close to the end to start a code
      {"x|1", "x|1", StartAttribute},
      {"|", "|", StartAttribute},
      {"||12", "|", 0x2C},              // the first bar's pair "|1" is no code
      {"|3|12", "|3", 0x2C},            // after a bar that starts no code, the next character is looked at
      {"|32|12", "|32", 0x2C},
      {std::string("|\0" "5", 3), std::string("|\0" "5", 3), StartAttribute},
  };
  for (const PairCase& c : cases) {
    // Bound again for each case, or the text and colours of the case before would still be there.
    BindMemoryConsole(80, 25, StartAttribute);
    WritePiped(Text(c.text));
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(TextAttribute(), c.attribute);
    EXPECT_EQ(RowText(1, 1, 6), c.shown + std::string(6 - c.shown.size(), ' '));
    EXPECT_EQ(CursorColumn(), 1 + static_cast<int>(c.shown.size()));
    EXPECT_EQ(CursorRow(), 1);
  }
}

TEST_F(ColourCodesTest, EachRunShowsInTheColoursOfItsTime) {
  // Each code changes one half only: 12 turns 2E into 2C, 17 then keeps foreground C and gives 1C.
  // The eighth cell is never written; its 07 is from the binding in SetUp.
  WritePiped(text::ShortText("ab|12cd|17ef|00g"));
  EXPECT_EQ(RowText(1, 1, 8), "abcdefg ");
  EXPECT_EQ(RowAttributes(1, 1, 8), "2E2E2C2C1C1C0707");
  EXPECT_EQ(TextAttribute(), 0x07);
}

TEST_F(ColourCodesTest, ColoursStayForTheNextText) {
  // 2E becomes 24 by the first code and 74 by the second. The colours belong to the console, so
  // the plain write that knows no codes shows them too.
  WritePiped(text::ShortText("|04|23"));
  WritePiped(text::ShortText("x"));
  ConsoleWriteLine(text::ShortText("y"));
  EXPECT_EQ(RowAttributes(1, 1, 2), "7474");
}

const std::string RawOn = "|\x0e\x0f";
const std::string RawOff = "|\x0f\x0e";

TEST_F(ColourCodesTest, RawModeShowsCodesAsText) {
  // The first |12 and |cr are six visible characters still in 2E; the same codes after raw mode
  // act on the x and the line.
  WritePiped(Text(RawOn + "|12|cr" + RawOff + "|12x|cry"));
  EXPECT_EQ(RowText(1, 1, 8), "|12|crx ");
  EXPECT_EQ(RowAttributes(1, 1, 7), Repeat("2E", 6) + "2C");
  EXPECT_EQ(RowText(2, 1, 2), "y ");
  EXPECT_EQ(TextAttribute(), 0x2C);
}

TEST_F(ColourCodesTest, RawCodesActInEitherModeAndShowNothing) {
  // Raw-off outside raw mode and raw-on inside it change nothing and show nothing.
  WritePiped(Text(RawOff + "a" + RawOn + RawOn + "|12" + RawOff + RawOff + "|cr"));
  // The |12 was shown, so the colour is unchanged; the cursor in row 2 shows that the last |cr
  // acted, raw mode being over.
  EXPECT_EQ(RowText(1, 1, 6), "a|12  ");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(TextAttribute(), StartAttribute);
}

// Unlike the colours, raw mode is not kept between calls: a text that leaves it on cannot turn the
// next text's codes into plain characters.
TEST_F(ColourCodesTest, RawModeEndsWithTheCall) {
  WritePiped(Text("a" + RawOn));
  WritePiped(text::ShortText("|12b"));
  EXPECT_EQ(RowText(1, 1, 3), "ab ");
  EXPECT_EQ(TextAttribute(), 0x2C);
}

TEST_F(ColourCodesTest, HalfARawCodeIsPlain) {
  // Only bar 0x0E 0x0F turns raw mode on and bar 0x0F 0x0E off; a lone byte is plain.
  WritePiped(Text("|\x0e" "1|12"));
  // The literal is split because a hex escape takes every hex digit after it: unsplit, the 1 would
  // become part of the escape.
  EXPECT_EQ(RowText(1, 1, 3), "|\x0e" "1");
  EXPECT_EQ(TextAttribute(), 0x2C);
}

TEST_F(ColourCodesTest, PlainRunsObeyTheCharacterRules) {
  // The backspace lets c replace b, and the carriage return lets d replace a in the new colour,
  // leaving "dc" in 2C and 2E. The bell is counted and takes no cell.
  WritePiped(Text("ab\bc|12\rd\a"));
  EXPECT_EQ(RowText(1, 1, 3), "dc ");
  EXPECT_EQ(RowAttributes(1, 1, 2), "2C2E");
  EXPECT_EQ(ConsoleScreen().bellsPending, 1);
}

TEST_F(ColourCodesTest, FullLengthTextIsWrittenWhole) {
  // 3 + 252 is 255 characters, the longest text. The 252 visible ones fill three rows of 80 and
  // leave 12 in row 4.
  std::string full = "|12" + std::string(252, 'q');
  WritePiped(Text(full));
  EXPECT_EQ(RowText(4, 1, 13), std::string(12, 'q') + " ");
  EXPECT_EQ(CursorColumn(), 13);
  EXPECT_EQ(CursorRow(), 4);
}

TEST(VisibleLength, CountsEveryBarAsAThreeCharacterCode) {
  struct Case {
    std::string text;
    int visible;
  };
  // The result is the length less three for each bar, kept to eight bits: "|" gives 1 - 3 = -2, so
  // 254, and "||" gives 2 - 6 = -4, so 252.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"|12ab", 2},
      {"|", 254},
      {"||", 252},
      {"x|", 255},
      {"|11Relmark |15- |11Version |141.00 |11for Linux", 32},
      {std::string(80, 'v'), 80},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleLength(Text(c.text)), c.visible) << "text \"" << c.text << "\"";
}

TEST(CenterPiped, PutsBlanksBeforeTheTextForColumn40) {
  struct Case {
    std::string text;
    int blanks;
  };
  // The blanks are 40 less half the visible length, rounded down, and never below 0: "abc" gives
  // 40 - 1 = 39. A lone bar measures 254 and so gets none.
  const Case cases[] = {
      {"", 40},
      {"|", 0},
      {"ab", 39},
      {"abc", 39},
      {std::string(78, 'v'), 1},
      {std::string(79, 'v'), 1},
      {std::string(80, 'v'), 0},
      {std::string(81, 'v'), 0},
      {std::string(200, 'v'), 0},
      {"|11Relmark |15- |11Version |141.00 |11for Linux", 24},  // the banner title
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(CenterPiped(Text(c.text)).View()), std::string(static_cast<size_t>(c.blanks), ' ') + c.text)
        << "text \"" << c.text << "\"";
}

TEST(CenterPiped, LongResultLosesItsEndNotItsBlanks) {
  // Nothing visible means 40 blanks, which leaves room for 215 of the 255 characters: 71 whole
  // codes and the first two characters of another.
  std::string codes = Repeat("|00", 85);  // 255 characters, VisibleLength 0
  text::ShortText centred = CenterPiped(Text(codes));
  EXPECT_EQ(centred.Length(), 255);
  EXPECT_EQ(std::string(centred.View()), std::string(40, ' ') + codes.substr(0, 215));
}

}  // namespace
}  // namespace console
