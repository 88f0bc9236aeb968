// The start screen on a screen smaller than its 80 x 25: where the platform could not
// enlarge it (the Win32 console), the log starts by saying what it needs.
#include "server/framed_screen.h"

#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "server/platform_texts.h"

namespace {

bool ScreenShows(const std::string& text) {
  const console::Screen& screen = console::ConsoleScreen();
  for (int row = 1; row <= screen.rows; ++row) {
    std::string line;
    for (int column = 1; column <= screen.columns; ++column)
      line += static_cast<char>(screen.At(column, row).character);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

struct SizeCase {
  int columns;
  int rows;
  bool small;
};

TEST(StartScreen, SaysWhatItNeedsOnlyOnASmallerScreen) {
  const std::string line = server::SmallScreenLine;
  const SizeCase cases[] = {{80, 25, false}, {132, 50, false}, {60, 20, true}, {79, 25, true}, {80, 24, true}};
  for (const SizeCase& c : cases) {
    console::BindMemoryConsole(c.columns, c.rows, 0x07);
    server::ShowStartScreen();
    if (line.empty()) {
      EXPECT_FALSE(ScreenShows("80 x 25")) << c.columns << " x " << c.rows;
    } else {
      EXPECT_EQ(ScreenShows(line), c.small) << c.columns << " x " << c.rows;
    }
  }
}

}  // namespace
