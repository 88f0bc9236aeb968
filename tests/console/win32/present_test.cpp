// The Win32 console binding's presenting over a fake console in memory: what calls one
// statement costs, that the fake console ends up with exactly the model's cells, and the
// cursor's size classes remembered per thread.
#include "console/win32/present.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace console::win32 {
namespace {

// A console screen buffer in memory that counts the calls made to it.
struct FakeConsole {
  Cell cells[MaxRows][MaxColumns];
  int columns = 80, rows = 25;
  std::string calls;  // one letter per call: b(eep) s(croll) w(rite) p(osition) r(ead) c(ursor)
  int cursorColumn = 0, cursorRow = 0;
  int cursorSize = 25;
  bool cursorVisible = true;

  int Count(char call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

FakeConsole* fake = nullptr;

const ConsoleCalls fakeCalls{
    [] { fake->calls += 'b'; },
    [](const Window& source, const Window& clip, int toColumn, int toRow, uint8_t fill) {
      fake->calls += 's';
      // Wine refuses a destination that starts outside the buffer.
      ASSERT_TRUE(toColumn >= 1 && toColumn <= fake->columns && toRow >= 1 && toRow <= fake->rows);
      auto inside = [](const Window& w, int column, int row) {
        return column >= w.left && column <= w.right && row >= w.top && row <= w.bottom;
      };
      const Window target{toColumn, toRow, toColumn + source.Width() - 1, toRow + source.Height() - 1};
      auto moved = std::make_unique<FakeConsole>(*fake);
      for (int row = source.top; row <= source.bottom; ++row)
        for (int column = source.left; column <= source.right; ++column)
          if (inside(clip, column, row) && !inside(target, column, row))
            moved->cells[row - 1][column - 1] = Cell{' ', fill};
      for (int row = target.top; row <= target.bottom; ++row)
        for (int column = target.left; column <= target.right; ++column)
          if (inside(clip, column, row))
            moved->cells[row - 1][column - 1] =
                fake->cells[source.top + row - target.top - 1][source.left + column - target.left - 1];
      std::memcpy(fake->cells, moved->cells, sizeof fake->cells);
    },
    [](int column, int row, const Cell* cells, int count) {
      fake->calls += 'w';
      ASSERT_GE(column, 1);
      ASSERT_LE(column + count - 1, fake->columns);
      for (int i = 0; i < count; ++i) fake->cells[row - 1][column - 1 + i] = cells[i];
    },
    [](int column, int row) {
      fake->calls += 'p';
      fake->cursorColumn = column;
      fake->cursorRow = row;
    },
    [] {
      fake->calls += 'r';
      return fake->cursorSize;
    },
    [](int sizePercent, bool visible) {
      fake->calls += 'c';
      fake->cursorSize = sizePercent;
      fake->cursorVisible = visible;
    }};

class Win32PresentTest : public ::testing::Test {
 protected:
  // Both about 130 KB: kept off the stack.
  std::unique_ptr<Screen> owned = std::make_unique<Screen>();
  std::unique_ptr<FakeConsole> console = std::make_unique<FakeConsole>();
  Screen& screen = *owned;
  ConsoleState shown;

  void SetUp() override {
    fake = console.get();
    ResetScreen(screen, 80, 25, 0x07);
    screen.scrollCount = 0;
    // Some other program's output: the fake starts out different from the model.
    for (auto& row : console->cells)
      for (Cell& cell : row) cell = Cell{'?', 0x1E};
  }

  void Present() { PresentScreen(screen, shown, fakeCalls); }
  void Write(const std::string& bytes) {
    WriteBytes(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void WriteLine(const std::string& bytes) {
    Write(bytes);
    WriteLineEnd(screen);
  }
  // The log window of the start screen, drawn in full once, its cursor hidden.
  void ShowLogWindow() {
    ResetScreen(screen, 80, 25, 0x4C);  // the frame's colours around it
    for (int row = 1; row <= 25; ++row) MarkDamaged(screen, row, 1, 80);
    ASSERT_TRUE(SetOutputWindow(screen, 3, 8, 77, 20));
    SetBackground(screen, 7);
    SetForeground(screen, 0);
    ClearOutputWindow(screen);
    screen.cursorVisible = false;
    Present();
    console->calls.clear();
  }
  // Every cell of the fake console is the model's.
  void ExpectConsoleShowsModel() const {
    for (int row = 1; row <= screen.rows; ++row)
      for (int column = 1; column <= screen.columns; ++column)
        ASSERT_EQ(console->cells[row - 1][column - 1], screen.At(column, row))
            << "column " << column << ", row " << row;
  }
  bool NothingLeftToPresent() const {
    for (int row = 0; row < screen.rows; ++row)
      if (screen.damageFrom[row] <= screen.damageTo[row]) return false;
    return screen.scrollCount == 0 && screen.bellsPending == 0;
  }
};

const std::string LogLine = "Request from: 127.0.0.1 [localhost]";

TEST_F(Win32PresentTest, LogLineInsideTheWindowIsOneRunAndACursorMove) {
  ShowLogWindow();
  WriteLine(LogLine);
  Present();
  EXPECT_EQ(console->calls, "wp");
  EXPECT_EQ(console->cursorColumn, 3);
  EXPECT_EQ(console->cursorRow, 9);
  ExpectConsoleShowsModel();
  EXPECT_TRUE(NothingLeftToPresent());
}

TEST_F(Win32PresentTest, LogLineThatScrollsIsOneScrollAndOneRun) {
  ShowLogWindow();
  for (int line = 1; line <= 12; ++line) {
    WriteLine("line " + std::to_string(line));
    Present();
  }
  console->calls.clear();
  WriteLine(LogLine);
  // As the model records it: the scroll of the window, and the line's damage moved up a
  // row with it; the vacated bottom row is the scroll's fill.
  ClearDamage(screen);
  screen.scrolls[0] = ScrollRecord{screen.window, 1, screen.attribute};
  screen.scrollCount = 1;
  MarkDamaged(screen, 19, 3, 3 + static_cast<int>(LogLine.size()) - 1);
  Present();
  // The cursor stays on the bottom row's first cell: no move.
  EXPECT_EQ(console->calls, "sw");
  ExpectConsoleShowsModel();
  EXPECT_TRUE(NothingLeftToPresent());
}

TEST_F(Win32PresentTest, ScrollWithoutRecordRewritesEachRowOfTheWindowOnce) {
  ShowLogWindow();
  for (int line = 1; line <= 12; ++line) WriteLine("line " + std::to_string(line));
  Present();
  console->calls.clear();
  WriteLine(LogLine);
  ClearDamage(screen);
  screen.scrollCount = 0;
  for (int row = 8; row <= 20; ++row) MarkDamaged(screen, row, 3, 77);
  Present();
  EXPECT_EQ(console->calls, std::string(13, 'w'));
  ExpectConsoleShowsModel();
}

TEST_F(Win32PresentTest, ClearAndScrollsReplayInOrderBeforeTheRuns) {
  ShowLogWindow();
  WriteLine("kept for a moment");
  Present();
  console->calls.clear();
  const Window log = screen.window;
  const Window banner{3, 3, 77, 6};
  // A clear of the log window in white on blue, then two rows up of the banner in cyan,
  // then text: each record as the model makes it, the cells done by hand.
  for (int row = log.top; row <= log.bottom; ++row)
    for (int column = log.left; column <= log.right; ++column) screen.At(column, row) = Cell{' ', 0x1F};
  for (int row = banner.top; row <= banner.bottom; ++row)
    for (int column = banner.left; column <= banner.right; ++column)
      screen.At(column, row) = row + 2 <= banner.bottom ? screen.At(column, row + 2) : Cell{' ', 0x30};
  screen.scrolls[0] = ScrollRecord{log, log.Height(), 0x1F};
  screen.scrolls[1] = ScrollRecord{banner, 2, 0x30};
  screen.scrollCount = 2;
  screen.At(5, 10) = Cell{'x', 0x1F};
  MarkDamaged(screen, 10, 5, 5);
  screen.bellsPending = 2;
  Present();
  // The log window has no room of its height beside it: its clear takes two scrolls.
  EXPECT_EQ(console->calls, "bbsssw");
  ExpectConsoleShowsModel();
  EXPECT_TRUE(NothingLeftToPresent());
}

struct ClearCase {
  int bufferColumns, bufferRows;
  Window window;
  int scrollCalls;
};

class ClearTest : public Win32PresentTest, public ::testing::WithParamInterface<ClearCase> {};

// A clear moves the window's cells to where its clip drops them: one call while the
// buffer has room of the window's height above or below it, else parts one above the
// other; a single row with no room beside it, two parts side by side.
TEST_P(ClearTest, ClearsTheWindowAndNothingElse) {
  const ClearCase c = GetParam();
  console->columns = shown.bufferColumns = c.bufferColumns;
  console->rows = shown.bufferRows = c.bufferRows;
  ResetScreen(screen, 80, c.bufferRows, 0x2A);
  for (int row = 1; row <= screen.rows; ++row) {
    MarkDamaged(screen, row, 1, 80);
    for (int column = 1; column <= 80; ++column) screen.At(column, row).character = static_cast<uint8_t>('a' + column % 26);
  }
  Present();
  console->calls.clear();
  ASSERT_TRUE(SetOutputWindow(screen, c.window.left, c.window.top, c.window.right, c.window.bottom));
  SetBackground(screen, 4);
  ClearOutputWindow(screen);
  ClearDamage(screen);
  screen.scrolls[0] = ScrollRecord{screen.window, screen.window.Height(), screen.attribute};
  screen.scrollCount = 1;
  Present();
  EXPECT_EQ(console->Count('s'), c.scrollCalls);
  ExpectConsoleShowsModel();
}

INSTANTIATE_TEST_SUITE_P(Windows, ClearTest,
                         ::testing::Values(ClearCase{80, 25, Window{1, 1, 80, 25}, 3},
                                           ClearCase{120, 25, Window{1, 1, 80, 25}, 3},
                                           ClearCase{80, 25, Window{3, 8, 77, 20}, 2},
                                           ClearCase{80, 25, Window{41, 14, 80, 25}, 1},
                                           ClearCase{80, 25, Window{41, 1, 80, 25}, 3},
                                           ClearCase{80, 25, Window{1, 25, 80, 25}, 1},
                                           ClearCase{80, 1, Window{1, 1, 80, 1}, 2}));

TEST_F(Win32PresentTest, RunsCarryEachCellsAttributeAndOnlyTheDamagedColumns) {
  Present();
  console->calls.clear();
  Write("ab");
  SetForeground(screen, 12);
  Write("cd");
  MoveCursorTo(screen, 10, 4);
  SetBackground(screen, 1);
  Write("e");
  Present();
  EXPECT_EQ(console->calls, "wwp");
  EXPECT_EQ(console->cells[0][2], (Cell{'c', 0x0C}));
  EXPECT_EQ(console->cells[3][9], (Cell{'e', 0x1C}));
  // Columns around a run keep what the console showed.
  EXPECT_EQ(console->cells[0][4], (Cell{'?', 0x1E}));
  EXPECT_EQ(console->cells[3][8], (Cell{'?', 0x1E}));
}

TEST_F(Win32PresentTest, FakeConsoleFollowsTheModelThroughWrapsAndScrolls) {
  ShowLogWindow();
  for (int line = 0; line < 40; ++line) {
    // 75 characters wrap at once; every fourth line leaves an empty row after it.
    WriteLine(std::string(line % 4 == 0 ? 75 : 20 + line, static_cast<char>('A' + line % 26)));
    if (line % 7 == 0) {
      SetBackground(screen, static_cast<uint8_t>(line % 8));
      ClearOutputWindow(screen);
    }
    Present();
    ExpectConsoleShowsModel();
    ASSERT_EQ(console->cursorColumn, screen.cursorColumn);
    ASSERT_EQ(console->cursorRow, screen.cursorRow);
  }
}

// Runs `body` on a thread of its own: it starts with no remembered cursor shape.
template <typename Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

struct CursorCase {
  int foundSize;
  int restoredSize;
};

class CursorClassTest : public Win32PresentTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorClassTest, HiddenCursorComesBackInItsSizeClass) {
  const CursorCase c = GetParam();
  OnNewThread([&] {
    console->cursorSize = c.foundSize;
    screen.cursorVisible = false;
    Present();
    EXPECT_FALSE(console->cursorVisible);
    screen.cursorVisible = true;
    Present();
    EXPECT_TRUE(console->cursorVisible);
    EXPECT_EQ(console->cursorSize, c.restoredSize);
  });
}

INSTANTIATE_TEST_SUITE_P(Sizes, CursorClassTest,
                         ::testing::Values(CursorCase{1, 15}, CursorCase{15, 15}, CursorCase{25, 15},
                                           CursorCase{26, 99}, CursorCase{50, 99}, CursorCase{100, 99}));

TEST_F(Win32PresentTest, CursorShapeIsRememberedPerThread) {
  Present();
  console->calls.clear();
  console->cursorSize = 100;
  OnNewThread([&] {
    screen.cursorVisible = false;
    Present();
    EXPECT_EQ(RememberedCursorClass(), CursorClass::Large);
  });
  // Another thread has nothing remembered: an empty shape restores as small.
  OnNewThread([&] {
    EXPECT_EQ(RememberedCursorClass(), CursorClass::None);
    screen.cursorVisible = true;
    Present();
    EXPECT_EQ(console->cursorSize, 15);
  });
  EXPECT_EQ(console->calls, "rcc");
}

TEST_F(Win32PresentTest, CursorVisibilityUnchangedMakesNoCursorCalls) {
  Present();
  console->calls.clear();
  OnNewThread([&] {
    Write("x");
    Present();
    // Hiding a cursor already hidden remembers nothing.
    shown.cursorVisible = false;
    screen.cursorVisible = false;
    Present();
    EXPECT_EQ(RememberedCursorClass(), CursorClass::None);
  });
  EXPECT_EQ(console->calls, "wp");
}

}  // namespace
}  // namespace console::win32
