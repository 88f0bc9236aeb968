// The diff renderer: its output is read back by a small terminal decoder, so the tests
// check what a terminal would show (cells, colours, cursor) and which sequences it took,
// rather than exact byte strings.
#include "console/posix/render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/screen.h"

namespace console::posix {
namespace {

// ---- what the renderer sent, as a terminal reads it --------------------------------

struct Token {
  enum Kind { Glyph, Move, Colours, ShowCursor, HideCursor, Bell } kind;
  uint32_t codepoint = 0;  // Glyph
  int first = 0;           // Move: row; Colours: foreground code
  int second = 0;          // Move: column; Colours: background code
};

// Any byte that is neither a glyph's UTF-8 nor part of one of the renderer's own
// sequences fails the test: no cell byte may reach the terminal as a control code.
std::vector<Token> DecodeOutput(const std::string& bytes) {
  std::vector<Token> tokens;
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < bytes.size()) {
    unsigned char lead = byte(i);
    if (lead == 0x1B) {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
        ADD_FAILURE() << "ESC without '[' at byte " << i;
        return tokens;
      }
      size_t end = i + 2;
      while (end < bytes.size() && byte(end) >= 0x30 && byte(end) <= 0x3F) ++end;
      if (end >= bytes.size()) {
        ADD_FAILURE() << "sequence cut off at byte " << i;
        return tokens;
      }
      std::string parameters = bytes.substr(i + 2, end - i - 2);
      char final = bytes[end];
      int a = 0, b = 0;
      if (final == 'H' && std::sscanf(parameters.c_str(), "%d;%d", &a, &b) == 2) {
        tokens.push_back({Token::Move, 0, a, b});
      } else if (final == 'm' && std::sscanf(parameters.c_str(), "%d;%d", &a, &b) == 2) {
        tokens.push_back({Token::Colours, 0, a, b});
      } else if (final == 'h' && parameters == "?25") {
        tokens.push_back({Token::ShowCursor});
      } else if (final == 'l' && parameters == "?25") {
        tokens.push_back({Token::HideCursor});
      } else {
        ADD_FAILURE() << "unexpected sequence ESC [" << parameters << final;
      }
      i = end + 1;
      continue;
    }
    if (lead == 0x07) {
      tokens.push_back({Token::Bell});
      ++i;
      continue;
    }
    if (lead < 0x20 || lead == 0x7F) {
      ADD_FAILURE() << "control byte 0x" << std::hex << int{lead} << std::dec << " at byte " << i;
      ++i;
      continue;
    }
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= bytes.size()) {
      ADD_FAILURE() << "bad UTF-8 at byte " << i;
      return tokens;
    }
    uint32_t codepoint = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) {
        ADD_FAILURE() << "bad UTF-8 continuation at byte " << i + k;
        return tokens;
      }
      codepoint = codepoint << 6 | (byte(i + k) & 0x3F);
    }
    if (codepoint >= 0x80 && codepoint <= 0x9F) ADD_FAILURE() << "C1 control U+" << std::hex << codepoint;
    tokens.push_back({Token::Glyph, codepoint});
    i += static_cast<size_t>(extra) + 1;
  }
  return tokens;
}

int Count(const std::vector<Token>& tokens, Token::Kind kind) {
  int count = 0;
  for (const Token& token : tokens) count += token.kind == kind;
  return count;
}

// The PC palette in ANSI colour order, kept apart from the renderer's own table.
constexpr int AnsiColour[8] = {0 /*black*/, 4 /*blue*/, 2 /*green*/, 6 /*cyan*/,
                               1 /*red*/,   5 /*magenta*/, 3 /*brown*/, 7 /*light grey*/};
int ExpectedForeground(int attribute) { return (attribute & 8 ? 90 : 30) + AnsiColour[attribute & 7]; }
int ExpectedBackground(int attribute) { return (attribute & 0x80 ? 100 : 40) + AnsiColour[(attribute >> 4) & 7]; }

// A terminal with autowrap off, as the binding leaves it. Where the cursor stands after
// the last column differs between terminals, so it is unknown there and the next glyph
// must come after a move.
struct Terminal {
  static constexpr uint32_t Unknown = 0xFFFFFFFF;
  struct Shown {
    uint32_t codepoint = Unknown;
    int foreground = 0, background = 0;
  };
  int columns = 0, rows = 0;
  std::vector<Shown> cells;
  int column = 0, row = 0;  // 0: unknown
  int foreground = 0, background = 0;
  bool visible = true;
  int bells = 0;

  void Reset(int c, int r) {
    columns = c;
    rows = r;
    cells.assign(static_cast<size_t>(c * r), Shown{});
    column = row = 0;
    foreground = background = 0;
    visible = true;
    bells = 0;
  }
  Shown& At(int c, int r) { return cells[static_cast<size_t>((r - 1) * columns + (c - 1))]; }

  void Apply(const std::vector<Token>& tokens) {
    for (const Token& token : tokens) {
      switch (token.kind) {
        case Token::Move:
          ASSERT_TRUE(token.first >= 1 && token.first <= rows && token.second >= 1 && token.second <= columns)
              << "move to " << token.first << ";" << token.second;
          row = token.first;
          column = token.second;
          break;
        case Token::Colours:
          foreground = token.first;
          background = token.second;
          break;
        case Token::ShowCursor: visible = true; break;
        case Token::HideCursor: visible = false; break;
        case Token::Bell: ++bells; break;
        case Token::Glyph:
          ASSERT_NE(column, 0) << "glyph U+" << std::hex << token.codepoint << " with the cursor position unknown";
          ASSERT_NE(foreground, 0) << "glyph before any colours";
          At(column, row) = Shown{token.codepoint, foreground, background};
          if (column < columns)
            ++column;
          else
            column = row = 0;
          break;
      }
    }
  }
};

uint32_t CodepointOfUtf8(const char* utf8) {
  std::vector<Token> tokens = DecodeOutput(utf8);
  return tokens.size() == 1 ? tokens[0].codepoint : Terminal::Unknown;
}

// ---- fixture -------------------------------------------------------------------------

class TerminalRenderTest : public ::testing::Test {
 protected:
  // Model and view are over 100 KB each: kept off the stack.
  std::unique_ptr<Screen> ownedScreen = std::make_unique<Screen>();
  std::unique_ptr<TerminalView> ownedView = std::make_unique<TerminalView>();
  Screen& screen = *ownedScreen;
  TerminalView& view = *ownedView;
  Terminal terminal;
  std::vector<char> buffer = std::vector<char>(1 << 20);
  std::vector<Token> tokens;  // of the last render

  // A started console whose first render drew the whole screen.
  void SetUp() override {
    screen.replaysScrolls = false;  // as the terminal binding has it
    ResetScreen(screen, 80, 25, 0x07);
    InvalidateView(view);
    terminal.Reset(80, 25);
    for (int row = 1; row <= 25; ++row) MarkDamaged(screen, row, 1, 80);
    Render();
    ExpectTerminalShowsModel();
  }

  std::string Render() {
    ByteSink sink{buffer.data(), buffer.size()};
    RenderChanges(screen, view, sink);
    std::string bytes(buffer.data(), sink.size);
    tokens = DecodeOutput(bytes);
    terminal.Apply(tokens);
    return bytes;
  }

  void Write(const std::string& bytes) {
    WriteBytes(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void Put(int column, int row, uint8_t character, uint8_t attribute) {
    screen.At(column, row) = Cell{character, attribute};
    MarkDamaged(screen, row, column, column);
  }

  void ExpectTerminalShowsModel() {
    for (int row = 1; row <= screen.rows; ++row) {
      for (int column = 1; column <= screen.columns; ++column) {
        const Cell& cell = screen.At(column, row);
        const Terminal::Shown& shown = terminal.At(column, row);
        uint32_t glyph = CodepointOfUtf8(Cp437Glyphs[cell.character]);
        if (shown.codepoint != glyph || shown.foreground != ExpectedForeground(cell.attribute) ||
            shown.background != ExpectedBackground(cell.attribute)) {
          ADD_FAILURE() << "cell " << column << "," << row << " shows U+" << std::hex << shown.codepoint << " in "
                        << std::dec << shown.foreground << ";" << shown.background << ", the model holds 0x"
                        << std::hex << int{cell.character} << " in 0x" << int{cell.attribute};
          return;
        }
      }
    }
    EXPECT_EQ(terminal.column, screen.cursorColumn);
    EXPECT_EQ(terminal.row, screen.cursorRow);
    EXPECT_EQ(terminal.visible, screen.cursorVisible);
  }
};

// ---- tests ---------------------------------------------------------------------------

TEST_F(TerminalRenderTest, NothingChangedSendsNothing) {
  EXPECT_EQ(Render(), "");
  Write("abc");
  EXPECT_NE(Render(), "");
  EXPECT_EQ(Render(), "");
  ExpectTerminalShowsModel();
}

TEST_F(TerminalRenderTest, CellsTheTerminalAlreadyShowsAreNotSent) {
  Write("abc");
  Render();
  MoveCursorTo(screen, 1, 1);
  Write("abc");  // damage, but the same cells and the same cursor in the end
  EXPECT_EQ(Render(), "");
  ClearOutputWindow(screen);
  Write("abc");
  EXPECT_EQ(Render(), "");
}

TEST_F(TerminalRenderTest, AdjacentCellsNeedNoMove) {
  MoveCursorTo(screen, 5, 3);
  Write("abc");
  Render();
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].kind, Token::Move);
  EXPECT_EQ(tokens[0].first, 3);
  EXPECT_EQ(tokens[0].second, 5);
  EXPECT_EQ(Count(tokens, Token::Glyph), 3);
  // The cursor already stands behind the "c": no closing move.
  ExpectTerminalShowsModel();
}

TEST_F(TerminalRenderTest, AGapOfUnchangedCellsNeedsAMove) {
  MoveCursorTo(screen, 1, 4);
  Write("x y");  // the blank in between is what the terminal already shows
  Render();
  EXPECT_EQ(Count(tokens, Token::Glyph), 2);
  EXPECT_EQ(Count(tokens, Token::Move), 2);
  ExpectTerminalShowsModel();

  // Two rows: each starts with a move.
  MoveCursorTo(screen, 10, 5);
  Write("ab\r\nc");
  Render();
  EXPECT_EQ(Count(tokens, Token::Move), 2);
  ExpectTerminalShowsModel();
}

TEST_F(TerminalRenderTest, TheLastColumnLeavesTheCursorUnknown) {
  MoveCursorTo(screen, 79, 2);
  Write("yz!");  // z lands in column 80, ! wraps to column 1 of row 3
  Render();
  ASSERT_EQ(Count(tokens, Token::Glyph), 3);
  EXPECT_EQ(Count(tokens, Token::Move), 2);  // before y, and again before !
  ExpectTerminalShowsModel();

  // A cell drawn in the last column is followed by an explicit cursor move.
  MoveCursorTo(screen, 80, 25);
  Put(80, 25, 'q', 0x07);
  Render();
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.back().kind, Token::Move);
  ExpectTerminalShowsModel();
}

TEST_F(TerminalRenderTest, ColoursAreSentOnlyWhenTheyChange) {
  Write("ab");
  SetBackground(screen, 1);
  SetForeground(screen, 12);
  Write("cd\r\ne");
  Render();
  ASSERT_EQ(Count(tokens, Token::Colours), 1);
  for (const Token& token : tokens)
    if (token.kind == Token::Colours) {
      EXPECT_EQ(token.first, 91);
      EXPECT_EQ(token.second, 44);
    }
  ExpectTerminalShowsModel();

  SetBackground(screen, 0);
  SetForeground(screen, 7);
  Write("f");
  Render();
  EXPECT_EQ(Count(tokens, Token::Colours), 1);
  ExpectTerminalShowsModel();
}

TEST_F(TerminalRenderTest, PcColoursMapToAnsi) {
  struct Case {
    int attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[37;40m"},  {0x01, "\x1b[34;40m"},  {0x10, "\x1b[30;44m"},  {0x04, "\x1b[31;40m"},
      {0x40, "\x1b[30;41m"},  {0x03, "\x1b[36;40m"},  {0x30, "\x1b[30;46m"},  {0x06, "\x1b[33;40m"},
      {0x60, "\x1b[30;43m"},  {0x08, "\x1b[90;40m"},  {0x09, "\x1b[94;40m"},  {0x0C, "\x1b[91;40m"},
      {0x0B, "\x1b[96;40m"},  {0x0E, "\x1b[93;40m"},  {0x0F, "\x1b[97;40m"},  {0x1C, "\x1b[91;44m"},
      {0x70, "\x1b[30;47m"},  {0x80, "\x1b[30;100m"}, {0x9F, "\x1b[97;104m"}, {0xC4, "\x1b[31;101m"},
      {0xE0, "\x1b[30;103m"}, {0xF0, "\x1b[30;107m"},
  };
  for (const Case& c : cases) {
    char sgr[32];
    size_t length = FormatAttribute(c.attribute, sgr);
    EXPECT_EQ(std::string(sgr, length), c.sgr) << "attribute 0x" << std::hex << c.attribute;
  }

  // Every attribute, through the renderer, against the mapping above.
  for (int attribute = 0; attribute < 256; ++attribute)
    Put(1 + attribute % 64, 1 + attribute / 64, 'A', static_cast<uint8_t>(attribute));
  Render();
  ExpectTerminalShowsModel();
}

uint32_t ParseHex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

TEST_F(TerminalRenderTest, EveryCellByteShowsAsItsGlyph) {
  for (int character = 0; character < 256; ++character)
    Put(1 + character % 64, 1 + character / 64, static_cast<uint8_t>(character), 0x07);
  std::string bytes = Render();
  EXPECT_EQ(Count(tokens, Token::Bell), 0);
  EXPECT_EQ(bytes.find('\a'), std::string::npos);
  ExpectTerminalShowsModel();

  auto shown = [&](int character) { return terminal.At(1 + character % 64, 1 + character / 64).codepoint; };
  struct Known {
    int character;
    uint32_t codepoint;
  };
  const Known known[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x07, 0x2022}, {0x08, 0x25D8}, {0x0A, 0x25D9}, {0x0D, 0x266A},
      {0x1B, 0x2190}, {0x20, 0x0020}, {0x41, 'A'},    {0x7C, '|'},    {0x7F, 0x2302}, {0x80, 0x00C7},
      {0x9B, 0x00A2}, {0xB0, 0x2591}, {0xB1, 0x2592}, {0xB2, 0x2593}, {0xDB, 0x2588}, {0xDC, 0x2584},
      {0xDF, 0x2580}, {0xE1, 0x00DF}, {0xFA, 0x00B7}, {0xFF, 0x00A0},
  };
  for (const Known& k : known) EXPECT_EQ(shown(k.character), k.codepoint) << "byte 0x" << std::hex << k.character;

  // The whole table, against the reference list kept with the tests.
  const std::string tablePath = std::string(RELMARK_SOURCE_DIR) + "/tests/data/cp437-glyphs.tsv";
  std::ifstream table(tablePath);
  ASSERT_TRUE(table) << "cannot read " << tablePath;
  int rowsRead = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string byteField, codepointField;
    fields >> byteField >> codepointField;
    ASSERT_EQ(codepointField.rfind("U+", 0), 0u) << line;
    int character = static_cast<int>(ParseHex(byteField));
    EXPECT_EQ(shown(character), ParseHex(codepointField.substr(2))) << line;
    ++rowsRead;
  }
  EXPECT_EQ(rowsRead, 256);
}

TEST_F(TerminalRenderTest, BellsAreSentOnceEach) {
  Write("\a\a");
  Render();
  EXPECT_EQ(terminal.bells, 2);
  EXPECT_EQ(screen.bellsPending, 0);
  Render();
  EXPECT_EQ(terminal.bells, 2);
}

TEST_F(TerminalRenderTest, CursorVisibilityIsSentOnChangeOnly) {
  screen.cursorVisible = false;
  Render();
  EXPECT_EQ(Count(tokens, Token::HideCursor), 1);
  EXPECT_EQ(Render(), "");
  screen.cursorVisible = true;
  Render();
  EXPECT_EQ(Count(tokens, Token::ShowCursor), 1);
  ExpectTerminalShowsModel();
}

TEST_F(TerminalRenderTest, InvalidatedViewMovesAndColoursAfresh) {
  Write("ab");
  Render();
  InvalidateView(view);
  Write("c");
  Render();
  EXPECT_EQ(Count(tokens, Token::Move), 1);
  EXPECT_EQ(Count(tokens, Token::Colours), 1);
  EXPECT_EQ(Count(tokens, Token::ShowCursor), 1);
  ExpectTerminalShowsModel();
}

TEST_F(TerminalRenderTest, ScrollSendsOnlyTheCellsThatDiffer) {
  ASSERT_TRUE(SetOutputWindow(screen, 3, 8, 77, 20));
  SetBackground(screen, 7);
  SetForeground(screen, 0);
  ClearOutputWindow(screen);
  for (int line = 1; line <= 12; ++line) {
    Write("same text");
    WriteLineEnd(screen);
  }
  Render();
  ExpectTerminalShowsModel();

  // The window moves up one row and every row still shows what it showed before.
  Write("same text");
  WriteLineEnd(screen);
  EXPECT_EQ(Render(), "");

  // Rows that differ are sent again, the frame around the window never.
  for (int line = 1; line <= 13; ++line) {
    Write("line " + std::to_string(line));
    WriteLineEnd(screen);
  }
  Render();
  for (const Token& token : tokens)
    if (token.kind == Token::Move) {
      EXPECT_GE(token.second, 3);
      EXPECT_LE(token.second, 77);
      EXPECT_GE(token.first, 8);
      EXPECT_LE(token.first, 20);
    }
  ExpectTerminalShowsModel();
}

// A fixed mix of windows, colours, text, control bytes and scrolling, rendered after each
// step: the terminal must show exactly the model every time.
TEST_F(TerminalRenderTest, TerminalFollowsTheModelThroughMixedOutput) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  const std::string pieces[] = {"Request from: 127.0.0.1", "\r\n", "\a", "\b\b", "\t|x|", "\xB0\xB1\xB2\xDB",
                                "\x1b[2J", "\n", "\r", std::string(75, '='), std::string("\0\xff", 2)};
  const uint32_t pieceCount = sizeof pieces / sizeof pieces[0];
  const std::string wide(80, '#');
  for (int step = 0; step < 400; ++step) {
    switch (next(6)) {
      case 0: {
        int left = 1 + static_cast<int>(next(80)), top = 1 + static_cast<int>(next(25));
        SetOutputWindow(screen, left, top, left + static_cast<int>(next(81 - left)),
                        top + static_cast<int>(next(26 - top)));
        break;
      }
      case 1:
        SetForeground(screen, static_cast<uint8_t>(next(32)));
        SetBackground(screen, static_cast<uint8_t>(next(8)));
        break;
      case 2:
        if (next(8) == 0) ClearOutputWindow(screen);
        break;
      case 3:
        Write(wide.substr(0, next(81)));
        break;
      case 4:
        MoveCursorTo(screen, 1 + static_cast<int>(next(80)), 1 + static_cast<int>(next(25)));
        break;
      default:
        Write(pieces[next(pieceCount)]);
        break;
    }
    if (next(3) == 0) screen.cursorVisible = !screen.cursorVisible;
    Render();
    SCOPED_TRACE(::testing::Message() << "step " << step);
    ExpectTerminalShowsModel();
    if (HasFailure()) return;
  }
}

TEST_F(TerminalRenderTest, FlushingSinkPassesEveryByteOn) {
  // A small buffer flushed whenever it fills gives the same bytes as one large one.
  static struct Collected {
    std::string bytes;
    int flushes = 0;
  } collected;
  collected = Collected{};
  char small[16];
  ByteSink sink{small, sizeof small};
  sink.flush = [](ByteSink& s) {
    collected.bytes.append(s.buffer, s.size);
    ++collected.flushes;
    s.size = 0;
  };
  for (int character = 0; character < 256; ++character)
    Put(1 + character % 64, 1 + character / 64, static_cast<uint8_t>(character), static_cast<uint8_t>(character));
  InvalidateView(view);
  std::unique_ptr<TerminalView> copy = std::make_unique<TerminalView>(view);
  std::unique_ptr<Screen> screenCopy = std::make_unique<Screen>(screen);
  RenderChanges(screen, view, sink);
  collected.bytes.append(sink.buffer, sink.size);

  ByteSink whole{buffer.data(), buffer.size()};
  RenderChanges(*screenCopy, *copy, whole);
  EXPECT_GT(collected.flushes, 10);
  EXPECT_EQ(collected.bytes, std::string(buffer.data(), whole.size));
}

// A terminal smaller than the model shows what fits; nothing goes beyond its edges, where
// a terminal would pile it up on the last row and column.
TEST_F(TerminalRenderTest, TerminalSmallerThanTheModelGetsOnlyWhatFits) {
  view.terminalColumns = 60;
  view.terminalRows = 20;
  InvalidateView(view);
  for (int row = 1; row <= 25; ++row) MarkDamaged(screen, row, 1, 80);
  MoveCursorTo(screen, 70, 22);
  Write("x");
  Render();
  for (const Token& token : tokens)
    if (token.kind == Token::Move) {
      EXPECT_LE(token.first, 20);
      EXPECT_LE(token.second, 60);
    }
  for (int row = 1; row <= 20; ++row)
    for (int column = 1; column <= 60; ++column) {
      ASSERT_EQ(terminal.At(column, row).codepoint, CodepointOfUtf8(Cp437Glyphs[screen.At(column, row).character]))
          << column << "," << row;
    }
}

}  // namespace
}  // namespace console::posix
