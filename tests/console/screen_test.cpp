// The console's cell model on its own: window rules, attribute arithmetic, the
// immediate wrap, scrolling inside the window and the four control characters.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace console {
namespace {

// Drives the cell model directly: a test sets a window, writes bytes, and compares cells,
// attributes and the cursor with values worked out by hand. The window and cursor fields hold
// screen coordinates counted from 1, while MoveCursorTo takes positions relative to the window.
// The window, cursor, attribute and bell count all persist in the one Screen, so tests that loop
// over cases put back the state they depend on before each case. The frame helpers paint the area
// around the log window and later check that scrolling stayed inside it.
class ScreenTest : public ::testing::Test {
 protected:
  // About 130 KB: kept off the stack.
  std::unique_ptr<Screen> owned = std::make_unique<Screen>();
  // Members are initialised in the order they are declared, so this reference must stay below the
  // pointer it reads.
  Screen& screen = *owned;

  void SetUp() override { ResetScreen(screen, 80, 25, 0x07); }

  void Write(const std::string& bytes) {
    // The length comes from the string, not from a terminator, so zero bytes in a case reach the
    // screen as data.
    WriteBytes(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void WriteLine(const std::string& bytes) {
    Write(bytes);
    WriteLineEnd(screen);
  }

  // A row's characters, screen columns `from` to `to` (the whole row by default).
  std::string RowText(int row, int from = 1, int to = 0) const {
    // Columns start at 1, which leaves 0 free to mean the last column; a default argument cannot
    // read the screen's width itself.
    if (to == 0) to = screen.columns;
    std::string text;
    for (int column = from; column <= to; ++column) text += static_cast<char>(screen.At(column, row).character);
    return text;
  }
  // A row's attributes as two hex digits per cell.
  std::string RowAttributes(int row, int from = 1, int to = 0) const {
    if (to == 0) to = screen.columns;
    std::string text;
    char hex[3];
    for (int column = from; column <= to; ++column) {
      std::snprintf(hex, sizeof hex, "%02X", screen.At(column, row).attribute);
      text += hex;
    }
    return text;
  }
  // Builds the expected value for RowAttributes: the two digits of one cell repeated for `count`
  // cells.
  static std::string Attributes(const char* hex, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += hex;
    return text;
  }

  // Every cell outside the log window gets a frame glyph, as the start screen leaves it.
  void DrawFrameAroundLogWindow() {
    // The cells are painted through At, which takes screen positions, so the whole screen is
    // covered whatever window is set.
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column) screen.At(column, row) = Cell{0xB2, 0x4C};
    // A failed ASSERT in a helper returns from the helper alone; the calling test would carry on.
    ASSERT_TRUE(SetOutputWindow(screen, 3, 8, 77, 20));
    // The colours must be set before the clear, which blanks the window in the current attribute:
    // 0x07 becomes 0x77, then 0x70. Later checks of blank rows rely on that 70.
    SetBackground(screen, 7);
    SetForeground(screen, 0);
    ClearOutputWindow(screen);
  }
  void ExpectFrameUntouched() {
    const std::string frame(80, '\xB2');
    for (int row = 1; row <= 25; ++row) {
      // On the log window's own rows the frame is just columns 1-2 and 78-80; the columns between
      // them belong to the log and are left to the test.
      if (row >= 8 && row <= 20) {
        EXPECT_EQ(RowText(row, 1, 2), frame.substr(0, 2)) << "row " << row;
        EXPECT_EQ(RowText(row, 78, 80), frame.substr(0, 3)) << "row " << row;
        EXPECT_EQ(RowAttributes(row, 1, 2), Attributes("4C", 2)) << "row " << row;
        EXPECT_EQ(RowAttributes(row, 78, 80), Attributes("4C", 3)) << "row " << row;
      } else {
        EXPECT_EQ(RowText(row), frame) << "row " << row;
        EXPECT_EQ(RowAttributes(row), Attributes("4C", 80)) << "row " << row;
      }
    }
  }
};

struct WindowCase {
  int left, top, right, bottom;
  bool accepted;
};

TEST_F(ScreenTest, SetOutputWindowAcceptsOnlyRectanglesOnTheScreen) {
  // The accepted cases include a single cell, also in the far corner. The refused ones have edges
  // in the wrong order, or an edge one step past the screen or at 0 or below.
  const WindowCase cases[] = {
      {1, 1, 80, 25, true},   {3, 8, 77, 20, true},  {80, 25, 80, 25, true}, {5, 5, 5, 5, true},
      {5, 5, 4, 9, false},    {5, 9, 6, 5, false},   {1, 1, 81, 25, false},  {1, 1, 80, 26, false},
      {0, 1, 80, 25, false},  {1, 0, 80, 25, false}, {1, 1, 0, 25, false},   {1, 1, 80, 0, false},
      {81, 1, 81, 25, false}, {-1, 1, 5, 5, false},
  };
  for (const WindowCase& c : cases) {
    ResetScreen(screen, 80, 25, 0x07);
    // A known window and cursor come first, so that a refusal can be seen to change neither:
    // position (4, 5) in a window starting at (2, 3) is screen position (5, 7).
    ASSERT_TRUE(SetOutputWindow(screen, 2, 3, 40, 10));
    MoveCursorTo(screen, 4, 5);
    bool accepted = SetOutputWindow(screen, c.left, c.top, c.right, c.bottom);
    SCOPED_TRACE(::testing::Message() << c.left << "," << c.top << "," << c.right << "," << c.bottom);
    EXPECT_EQ(accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(screen.window.left, c.left);
      EXPECT_EQ(screen.window.bottom, c.bottom);
      // An accepted window also moves the cursor to its top left cell.
      EXPECT_EQ(screen.cursorColumn, c.left);
      EXPECT_EQ(screen.cursorRow, c.top);
    } else {
      EXPECT_EQ(screen.window.left, 2);
      EXPECT_EQ(screen.window.top, 3);
      EXPECT_EQ(screen.window.right, 40);
      EXPECT_EQ(screen.window.bottom, 10);
      EXPECT_EQ(screen.cursorColumn, 5);
      EXPECT_EQ(screen.cursorRow, 7);
    }
  }
}

TEST_F(ScreenTest, WholeLayoutIsRefusedOnASmallerScreen) {
  ResetScreen(screen, 60, 20, 0x07);
  ASSERT_TRUE(SetOutputWindow(screen, 2, 2, 50, 10));
  EXPECT_FALSE(SetOutputWindow(screen, 1, 1, 80, 25));
  // The width fits here, but 25 rows do not fit on 20: the limits are those of the current screen,
  // not a fixed 80 by 25.
  EXPECT_FALSE(SetOutputWindow(screen, 1, 1, 60, 25));
  EXPECT_EQ(screen.window.right, 50);
  EXPECT_EQ(screen.window.bottom, 10);
  EXPECT_TRUE(SetOutputWindow(screen, 1, 1, 60, 20));
}

// The target is relative to the window and the result is in screen coordinates: in a window
// starting at (3, 8), position (75, 13) is 3 + 74 = 77 and 8 + 12 = 20, the last cell inside.
struct MoveCase {
  int column, row;
  int screenColumn, screenRow;  // where the cursor ends up; (10, 10) means it stayed
};

TEST_F(ScreenTest, MoveCursorToOutsideTheWindowIsIgnored) {
  const MoveCase cases[] = {
      {1, 1, 3, 8},   {75, 13, 77, 20}, {2, 3, 4, 10},   {0, 1, 10, 10}, {1, 0, 10, 10},
      {76, 1, 10, 10}, {1, 14, 10, 10}, {-1, 2, 10, 10}, {300, 300, 10, 10},
  };
  for (const MoveCase& c : cases) {
    ASSERT_TRUE(SetOutputWindow(screen, 3, 8, 77, 20));
    // Setting the window has just moved the cursor to (3, 8), so it is placed at a spot that no
    // accepted case ends on. An ignored move is then plain to see.
    MoveCursorTo(screen, 8, 3);  // screen column 10, row 10
    MoveCursorTo(screen, c.column, c.row);
    EXPECT_EQ(screen.cursorColumn, c.screenColumn) << "move to " << c.column << "," << c.row;
    EXPECT_EQ(screen.cursorRow, c.screenRow) << "move to " << c.column << "," << c.row;
  }
}

struct AttributeCase {
  uint8_t start;
  bool foreground;  // SetForeground, else SetBackground
  uint8_t colour;
  uint8_t expected;
};

TEST_F(ScreenTest, AttributeArithmetic) {
  // The low four bits are the foreground, the next three the background and the top bit is blink.
  // SetForeground rewrites the low bits and blink: 28 is 16 + 12, so 0x07 becomes 0x8C.
  // SetBackground rewrites its three bits with the colour modulo 8: 2 turns 0x9F into 0xAF.
  const AttributeCase cases[] = {
      {0x9F, true, 12, 0x1C},   // background stays, blink cleared
      {0x1C, false, 9, 0x1C},   // background 9 mod 8 is blue
      {0x97, true, 7, 0x17},    // SetForeground(7) clears the blink bit
      {0x07, true, 16, 0x80},   // 16 and up: low four bits and blink
      {0x07, true, 28, 0x8C},
      {0x4E, true, 31, 0xCF},
      {0x07, true, 255, 0x8F},
      {0x9F, false, 2, 0xAF},   // foreground and blink stay
      {0x07, false, 15, 0x77},
      {0xF0, false, 8, 0x80},
      {0x00, false, 255, 0x70},
  };
  for (const AttributeCase& c : cases) {
    screen.attribute = c.start;
    if (c.foreground)
      SetForeground(screen, c.colour);
    else
      SetBackground(screen, c.colour);
    EXPECT_EQ(screen.attribute, c.expected)
        << std::hex << "start 0x" << int{c.start} << (c.foreground ? " fg " : " bg ") << std::dec << int{c.colour};
  }
  // Code 0 of the colour codes: whatever came before, light grey on black.
  for (int start = 0; start < 256; ++start) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    screen.attribute = static_cast<uint8_t>(start);
    // Background 0 leaves a blink bit as it was; it is SetForeground with a colour below 16 that
    // clears it, so both calls are needed to reach 0x07 from any start.
    SetBackground(screen, 0);
    SetForeground(screen, 7);
    ASSERT_EQ(screen.attribute, 0x07) << "start " << start;
  }
}

TEST_F(ScreenTest, WrittenCellsTakeTheCurrentAttribute) {
  screen.attribute = 0x1E;
  Write("ab");
  // A colour change affects later writes alone: a and b stay 1E, c is 1C, and the untouched fourth
  // cell still has the 07 of the reset.
  SetForeground(screen, 12);
  Write("c");
  EXPECT_EQ(RowText(1, 1, 4), "abc ");
  EXPECT_EQ(RowAttributes(1, 1, 4), "1E1E1C07");
}

struct WrapCase {
  int left, right;  // window columns on rows 8-20
  int textLength;
  bool lineEnd;
  int cursorColumn, cursorRow;  // screen position afterwards
};

TEST_F(ScreenTest, WrapComesAsSoonAsTheLastColumnIsWritten) {
  // In the 75-column window, 75 characters already put the cursor at the start of row 9, so a line
  // end after them goes on to row 10. With 74 the cursor still stands on row 8 and the line end
  // goes to row 9.
  const WrapCase cases[] = {
      {3, 77, 75, true, 3, 10},   // as wide as the window: the line end leaves an empty row
      {3, 77, 74, true, 3, 9},
      {3, 77, 75, false, 3, 9},   // the wrap does not wait for the next byte
      {3, 77, 76, false, 4, 9},
      {1, 80, 79, true, 1, 9},    // the frame rows: no empty row between them
      {1, 80, 80, true, 1, 10},
      {1, 80, 80, false, 1, 9},
      {10, 10, 1, false, 10, 9},  // a one-column window wraps after every byte
      {10, 10, 3, false, 10, 11},
  };
  for (const WrapCase& c : cases) {
    // The reset clears the previous case's cells and restores the full-screen window before the
    // next one is set.
    ResetScreen(screen, 80, 25, 0x07);
    ASSERT_TRUE(SetOutputWindow(screen, c.left, 8, c.right, 20));
    Write(std::string(static_cast<size_t>(c.textLength), 'w'));
    if (c.lineEnd) WriteLineEnd(screen);
    SCOPED_TRACE(::testing::Message() << "window " << c.left << "-" << c.right << ", " << c.textLength
                                      << " characters" << (c.lineEnd ? " and a line end" : ""));
    EXPECT_EQ(screen.cursorColumn, c.cursorColumn);
    EXPECT_EQ(screen.cursorRow, c.cursorRow);
  }
}

TEST_F(ScreenTest, WindowWideLineLeavesAnEmptyRow) {
  ASSERT_TRUE(SetOutputWindow(screen, 3, 8, 77, 20));
  WriteLine(std::string(75, 'x'));
  WriteLine("next");
  EXPECT_EQ(RowText(8, 3, 77), std::string(75, 'x'));
  // The text's own wrap moved to row 9 and its line end moved on again, so row 9 stays blank and
  // the next line starts on row 10.
  EXPECT_EQ(RowText(9, 3, 77), std::string(75, ' '));
  EXPECT_EQ(RowText(10, 3, 6), "next");
}

TEST_F(ScreenTest, WrapOnTheBottomRowScrollsTheWindowOnly) {
  DrawFrameAroundLogWindow();
  // Twelve lines fill rows 8 to 19 of the 13-row window and leave the cursor on row 20 with
  // nothing scrolled yet.
  for (int line = 1; line <= 12; ++line) WriteLine("line " + std::to_string(line));
  Write("bottom ");  // cursor on the bottom row, column 10
  ASSERT_EQ(screen.cursorRow, 20);
  Write(std::string(68, 'z'));  // fills the bottom row up to its last cell
  EXPECT_EQ(screen.cursorColumn, 3);
  EXPECT_EQ(screen.cursorRow, 20);
  EXPECT_EQ(RowText(8, 3, 9), "line 2 ");
  EXPECT_EQ(RowText(19, 3, 77), "bottom " + std::string(68, 'z'));
  EXPECT_EQ(RowText(20, 3, 77), std::string(75, ' '));
  EXPECT_EQ(RowAttributes(20, 3, 77), Attributes("70", 75));
  ExpectFrameUntouched();
}

TEST_F(ScreenTest, ScrollingBlanksTheBottomRowInTheCurrentAttribute) {
  DrawFrameAroundLogWindow();
  for (int line = 1; line <= 13; ++line) WriteLine("line " + std::to_string(line));
  SetBackground(screen, 1);
  SetForeground(screen, 14);
  // This second scroll happens after the colour change. The blank row made before it moves up to
  // row 19 with its 70, and just the newly exposed row 20 takes 1E.
  Write("\n");
  EXPECT_EQ(RowText(8, 3, 9), "line 3 ");
  EXPECT_EQ(RowText(18, 3, 10), "line 13 ");
  EXPECT_EQ(RowText(19, 3, 77), std::string(75, ' '));
  EXPECT_EQ(RowAttributes(19, 3, 77), Attributes("70", 75));
  EXPECT_EQ(RowAttributes(20, 3, 77), Attributes("1E", 75));
  ExpectFrameUntouched();
}

// The name goes into the failure trace, since the bytes themselves may be unprintable.
struct ControlCase {
  const char* name;
  std::string bytes;
  int cursorColumn, cursorRow;  // screen position afterwards
  std::string row5;             // screen columns 10-16 of row 5 afterwards
  int bells;
};

// Each case starts in window (10, 5)-(40, 12) with "abc" written at its first cell.
TEST_F(ScreenTest, ControlCharacterRules) {
  // After abc the cursor is at column 13 of row 5. Backspace, line feed and carriage return each
  // move it without changing a cell, and a bell is counted without moving it. Other control bytes,
  // tab and zero included, fill one cell each, so the four in the last case end at column 17.
  const ControlCase cases[] = {
      {"bell", "\a", 13, 5, "abc    ", 1},
      {"bells inside text", "d\a\ae", 15, 5, "abcde  ", 2},
      {"backspace", "\b", 12, 5, "abc    ", 0},
      {"backspace never erases", "\bX", 13, 5, "abX    ", 0},
      {"backspace stops at the left edge", "\b\b\b\b\b", 10, 5, "abc    ", 0},
      {"line feed keeps the column", "\n", 13, 6, "abc    ", 0},
      {"carriage return keeps the row", "\rX", 11, 5, "Xbc    ", 0},
      {"line end", "\r\n", 10, 6, "abc    ", 0},
      {"tab is a cell", "\tX", 15, 5, "abc\tX  ", 0},
      {"other control bytes are cells", std::string("\0\x1b\x7f\xff", 4), 17, 5,
       std::string("abc\0\x1b\x7f\xff", 7), 0},
  };
  for (const ControlCase& c : cases) {
    ResetScreen(screen, 80, 25, 0x07);
    ASSERT_TRUE(SetOutputWindow(screen, 10, 5, 40, 12));
    Write("abc");
    Write(c.bytes);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen.cursorColumn, c.cursorColumn);
    EXPECT_EQ(screen.cursorRow, c.cursorRow);
    EXPECT_EQ(RowText(5, 10, 16), c.row5);
    EXPECT_EQ(screen.bellsPending, c.bells);
    // None of the cases may put a character on the row below, not even those whose line feed moves
    // the cursor there.
    EXPECT_EQ(RowText(6), std::string(80, ' '));
  }
}

TEST_F(ScreenTest, LineFeedOnTheBottomRowScrollsAndKeepsTheColumn) {
  ASSERT_TRUE(SetOutputWindow(screen, 10, 5, 40, 6));
  Write("top");
  // The window has two rows, so its second row is the bottom one, and the line feed after low has
  // to scroll.
  MoveCursorTo(screen, 1, 2);
  Write("low");
  Write("\n");
  // The cursor stays at column 13, after the three letters, although the row under it has moved up
  // and top has been pushed out of the window.
  EXPECT_EQ(screen.cursorColumn, 13);
  EXPECT_EQ(screen.cursorRow, 6);
  EXPECT_EQ(RowText(5, 10, 13), "low ");
  EXPECT_EQ(RowText(6, 10, 13), "    ");
}

TEST_F(ScreenTest, ClearOutputWindowTouchesOnlyTheWindow) {
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) screen.At(column, row) = Cell{0xB1, 0x4C};
  // The banner window inside its frame.
  ASSERT_TRUE(SetOutputWindow(screen, 3, 3, 77, 6));
  // Moves the cursor off the first cell, so that the check after the clear shows that clearing
  // brings it back.
  MoveCursorTo(screen, 5, 2);
  // Turns 0x07 into 0x17, an attribute that differs from both the painted 4C and the reset value,
  // so the cleared cells can be recognised.
  SetBackground(screen, 1);
  ClearOutputWindow(screen);
  EXPECT_EQ(screen.cursorColumn, 3);
  EXPECT_EQ(screen.cursorRow, 3);
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE(::testing::Message() << "row " << row);
    if (row >= 3 && row <= 6) {
      // Screen columns 1-2 and 78-80 lie outside the window and keep their glyph and 4C; the 75
      // columns between them become blanks in 17.
      EXPECT_EQ(RowText(row), std::string(2, '\xB1') + std::string(75, ' ') + std::string(3, '\xB1'));
      EXPECT_EQ(RowAttributes(row), Attributes("4C", 2) + Attributes("17", 75) + Attributes("4C", 3));
    } else {
      EXPECT_EQ(RowText(row), std::string(80, '\xB1'));
    }
  }
}

}  // namespace
}  // namespace console
