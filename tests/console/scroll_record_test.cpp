// Scroll records of the cell model: a binding that replays the recorded scrolls over
// what it showed, then writes the damaged cells, shows exactly the model.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"

namespace console {
namespace {

// What a scrolling binding shows: the picture of the last present, moved by the
// records, then the damaged cells taken from the model.
std::vector<Cell> Replayed(const std::vector<Cell>& picture, const Screen& screen) {
  // Works on a copy, so the caller's picture stays as it was.
  std::vector<Cell> shown = picture;
  auto at = [&](int column, int row) -> Cell& { return shown[static_cast<size_t>((row - 1) * screen.columns + column - 1)]; };
  // Records go in the order they were made: where windows overlap, a later one moves what an
  // earlier one left.
  for (int i = 0; i < screen.scrollCount; ++i) {
    const ScrollRecord& scroll = screen.scrolls[i];
    const Window& w = scroll.window;
    // Top to bottom, so each source row is read before it is overwritten. With rows 8 to 20 and a
    // scroll of 1, row 8 takes row 9 and row 20 turns blank; bottom up, that blank would spread
    // over the whole window. A scroll as tall as the window blanks all of it.
    for (int row = w.top; row <= w.bottom; ++row)
      for (int column = w.left; column <= w.right; ++column)
        at(column, row) = row + scroll.rows <= w.bottom ? at(column, row + scroll.rows) : Cell{' ', scroll.fill};
  }
  // Damage comes last because it is copied from the final model; a scroll replayed after it would
  // move those cells away. A row whose damageTo is below its damageFrom has none.
  for (int row = 1; row <= screen.rows; ++row)
    for (int column = screen.damageFrom[row - 1]; column <= screen.damageTo[row - 1]; ++column)
      at(column, row) = screen.At(column, row);
  return shown;
}

std::vector<Cell> Picture(const Screen& screen) {
  // The cells lie row by row, so cell (column, row) is at (row - 1) * columns + column - 1.
  return std::vector<Cell>(screen.cells, screen.cells + screen.columns * screen.rows);
}

int DamagedCells(const Screen& screen) {
  int count = 0;
  for (int row = 1; row <= screen.rows; ++row)
    if (screen.damageTo[row - 1] >= screen.damageFrom[row - 1])
      count += screen.damageTo[row - 1] - screen.damageFrom[row - 1] + 1;
  return count;
}

// The first cell of the picture that differs from the model, described; empty if none.
std::string FirstDifference(const std::vector<Cell>& shown, const Screen& screen) {
  for (int row = 1; row <= screen.rows; ++row)
    for (int column = 1; column <= screen.columns; ++column) {
      const Cell& cell = shown[static_cast<size_t>((row - 1) * screen.columns + column - 1)];
      // The message gives characters only; if both are the same, the cells differ elsewhere.
      if (!(cell == screen.At(column, row)))
        return "cell " + std::to_string(column) + "," + std::to_string(row) + " shows '" +
               std::string(1, static_cast<char>(cell.character)) + "', the model holds '" +
               std::string(1, static_cast<char>(screen.At(column, row).character)) + "'";
    }
  return "";
}

void Write(Screen& screen, const std::string& bytes) {
  WriteBytes(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct ScrollCase {
  const char* name;
  std::function<void(Screen&)> act;  // on a screen of distinct cells, the log window set
  int scrolls;                       // records kept
  // Checked only when scrolls are replayed. The 80 letters of the wrap case fill 75 columns and 5
  // more.
  int mostDamaged;                   // damaged cells at most
};

TEST(ScrollRecords, ReplayingThemAndTheDamageGivesTheModel) {
  const std::vector<ScrollCase> cases = {
      {"a line end on the bottom row", [](Screen& s) { Write(s, "\r\n"); }, 1, 0},
      {"text, then a scroll, then text",
       [](Screen& s) {
         // This row scrolls up with its damage: 5 cells here and 6 for "second" make 11.
         Write(s, "first");
         Write(s, "\r\n");
         Write(s, "second");
       },
       1, 11},
      {"a wrap on the bottom row", [](Screen& s) { Write(s, std::string(80, 'w')); }, 1, 80},
      {"a clear, then text",
       [](Screen& s) {
         ClearOutputWindow(s);
         Write(s, "after");
       },
       1, 5},
      {"text, then a clear", [](Screen& s) {
         Write(s, "gone");
         ClearOutputWindow(s);
       },
       1, 0},
      {"more scrolls than records: the window is damaged instead",
       [](Screen& s) {
         // Each line ends on the bottom row and scrolls, three times more than there are records,
         // so the bound is the whole window of 75 by 13 cells.
         for (int line = 0; line < MaxScrollRecords + 3; ++line) Write(s, "line\r\n");
       },
       MaxScrollRecords, 75 * 13},
      {"two windows, one inside the other",
       [](Screen& s) {
         Write(s, "outer\r\n");
         SetOutputWindow(s, 10, 10, 30, 14);
         SetBackground(s, 2);
         // Of these five line ends only the last scrolls the five-row window; with one scroll of
         // the outer window before and one after, that makes three records.
         Write(s, "inner\r\n\r\n\r\n\r\n\r\n");
         SetOutputWindow(s, 3, 8, 77, 20);
         MoveCursorTo(s, 1, 13);
         Write(s, "outer again\r\n");
       },
       3, 5 + 21 * 5 + 11},
      {"a one-row window", [](Screen& s) {
         SetOutputWindow(s, 5, 2, 9, 2);
         // Twelve letters in five columns wrap twice, and each wrap scrolls the only row.
         Write(s, "abcdefghijkl");
       },
       2, 5},
      {"the whole screen", [](Screen& s) {
         SetOutputWindow(s, 1, 1, 80, 25);
         MoveCursorTo(s, 1, 25);
         Write(s, "bottom\r\n");
       },
       1, 6},
  };
  // A binding that does not replay scrolls gets none recorded: the damage alone must do.
  for (bool replays : {true, false}) {
    for (const ScrollCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (replays ? "" : ", scrolls not replayed"));
      std::unique_ptr<Screen> owned = std::make_unique<Screen>();
      Screen& screen = *owned;
      // Set before the reset, so the expected counts also rely on ResetScreen keeping it.
      screen.replaysScrolls = replays;
      ResetScreen(screen, 80, 25, 0x07);
      // No two cells are equal: characters differ within a row and the second field differs
      // between rows, so a misplaced cell shows up.
      for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
          screen.At(column, row) = Cell{static_cast<uint8_t>('!' + (row * 7 + column) % 90), static_cast<uint8_t>(row)};
      ASSERT_TRUE(SetOutputWindow(screen, 3, 8, 77, 20));
      SetBackground(screen, 7);
      MoveCursorTo(screen, 1, 13);
      // Stands for a present: damage and picture must start from the same model, after all the
      // setup.
      ClearDamage(screen);
      std::vector<Cell> picture = Picture(screen);

      c.act(screen);
      EXPECT_EQ(screen.scrollCount, replays ? c.scrolls : 0);
      if (replays) {
        EXPECT_LE(DamagedCells(screen), c.mostDamaged);
      }
      EXPECT_EQ(FirstDifference(Replayed(picture, screen), screen), "");
    }
  }
}

// A fixed mix of windows, colours, text and scrolling, replayed after each step.
TEST(ScrollRecords, ReplayFollowsTheModelThroughMixedOutput) {
  std::unique_ptr<Screen> owned = std::make_unique<Screen>();
  Screen& screen = *owned;
  ResetScreen(screen, 80, 25, 0x07);
  std::vector<Cell> picture = Picture(screen);
  uint32_t seed = 4242;
  auto next = [&seed](uint32_t range) {
    // Unsigned arithmetic wraps around, and the result comes from the upper 16 bits. The range
    // must not be zero.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  const std::string pieces[] = {"Request from: 127.0.0.1", "\r\n", "\n", "\r", "\b", std::string(75, '='), "x\r\n\r\n"};
  int recorded = 0;
  for (int step = 0; step < 600; ++step) {
    switch (next(5)) {
      case 0: {
        int left = 1 + static_cast<int>(next(80)), top = 1 + static_cast<int>(next(25));
        // The window stays on the screen: with left at 80, next(1) gives 0 and right is 80 too.
        SetOutputWindow(screen, left, top, left + static_cast<int>(next(81 - left)), top + static_cast<int>(next(26 - top)));
        break;
      }
      case 1:
        SetBackground(screen, static_cast<uint8_t>(next(8)));
        SetForeground(screen, static_cast<uint8_t>(next(16)));
        if (next(6) == 0) ClearOutputWindow(screen);
        break;
      case 2:
        MoveCursorTo(screen, 1 + static_cast<int>(next(80)), 1 + static_cast<int>(next(25)));
        break;
      default:
        Write(screen, pieces[next(sizeof pieces / sizeof pieces[0])]);
        break;
    }
    // Pending records are added again at each step until a present, so the sum only tells whether
    // there were any.
    recorded += screen.scrollCount;
    // Presented now and then, so that records pile up between presents too.
    if (next(3) != 0) continue;
    SCOPED_TRACE(::testing::Message() << "step " << step);
    ASSERT_EQ(FirstDifference(Replayed(picture, screen), screen), "");
    // Clearing and copying go together; records kept past a new picture would be replayed on it
    // twice.
    ClearDamage(screen);
    picture = Picture(screen);
  }
  // Without a single scroll the comparisons above would prove nothing about records.
  EXPECT_GT(recorded, 0);
}

}  // namespace
}  // namespace console
