// Texts and layout of the start screen. The frame rows are 79 characters wide, one
// fewer than the screen, so their line ends make no empty rows.
#include "server/framed_screen.h"

#include "console/colour_codes.h"
#include "console/console.h"
#include "server/platform_texts.h"

namespace server {

namespace {

constexpr char LowerHalf = '\xDC';
constexpr char UpperHalf = '\xDF';
constexpr char LightShade = '\xB0';
constexpr char MediumShade = '\xB1';
constexpr char DarkShade = '\xB2';

const char AuthorLine[] =
    " |11Written on|15: |14" RELMARK_WRITTEN_ON "|15.                      |11By|15: |14Tamsworthy.";

void AppendRepeated(text::ShortText& row, char glyph, int count) {
  for (int i = 0; i < count; ++i) row += glyph;
}

text::ShortText Repeat(char glyph, int count) {
  text::ShortText repeated;
  AppendRepeated(repeated, glyph, count);
  return repeated;
}

// '#' in `pattern` stands for `glyph`. Appending in place keeps the code small: every
// joined ShortText would be a copy of 256 bytes.
void AppendPattern(text::ShortText& row, const char* pattern, char glyph) {
  for (; *pattern != '\0'; ++pattern) row += *pattern == '#' ? glyph : *pattern;
}

// Rows 1 and 22 share one pattern of half blocks; only the glyph differs.
text::ShortText EdgeRow(char half, const char* opening) {
  text::ShortText row(opening);
  AppendPattern(row, "##|04#|12#|04## ### ## # |08#", half);
  AppendRepeated(row, ' ', 47);
  AppendPattern(row, "# |04# ## ### #|12#|04#|12#", half);
  return row;
}

text::ShortText SideRow(const char* opening, char glyph) {
  text::ShortText row(opening);
  row += glyph;
  AppendRepeated(row, ' ', 77);
  row += glyph;
  return row;
}

// Rows 2 and 21: dark shade on the edges, the rest blank.
text::ShortText BandRow(const char* opening) {
  text::ShortText row(opening);
  AppendPattern(row, "#|16", DarkShade);
  AppendRepeated(row, ' ', 77);
  AppendPattern(row, "|20#", DarkShade);
  return row;
}

// The 22 frame rows, from the cursor on.
void DrawFrame() {
  console::WritePipedLine(EdgeRow(LowerHalf, "|12|16"));
  console::WritePipedLine(BandRow("|20"));
  console::WritePipedLine(SideRow("|04|16", DarkShade));
  console::WritePipedLine(SideRow("", MediumShade));
  console::WritePipedLine(SideRow("", LightShade));
  for (int row = 6; row <= 15; ++row) console::WritePipedLine(Repeat(' ', 79));
  console::WritePipedLine(SideRow("|08", LightShade));
  console::WritePipedLine(SideRow("", LightShade));
  console::WritePipedLine(SideRow("|04", LightShade));
  console::WritePipedLine(SideRow("", MediumShade));
  console::WritePipedLine(SideRow("", DarkShade));
  console::WritePipedLine(BandRow("|12|20"));
  console::WritePipedLine(EdgeRow(UpperHalf, "|16"));
}

}  // namespace

void ShowStartScreen() {
  console::ClearOutputWindow();
  DrawFrame();
  console::SetOutputWindow(3, 3, 77, 6);
  console::SetBackground(1);
  console::ClearOutputWindow();
  console::MoveCursorTo(1, 1);
  console::WritePipedLine(console::CenterPiped(BannerTitle));
  console::WritePipedLine(AuthorLine);
  console::WritePiped(Repeat(' ', 42) + "|15\xFA\xFA |11Press |14ALT|15-|14X |11or |14CTRL|15-|14C |11to quit");
  console::SetOutputWindow(3, 8, 77, 20);
  console::SetBackground(7);
  console::SetForeground(0);
  console::ClearOutputWindow();
  console::HideCursor();
  // The windows above were refused on a smaller screen; the log then starts with why.
  const console::Screen& screen = console::ConsoleScreen();
  if (SmallScreenLine[0] != '\0' && (screen.columns < 80 || screen.rows < 25))
    console::ConsoleWriteLine(SmallScreenLine);
}

void RestoreScreen() {
  console::SetOutputWindow(1, 1, 80, 25);
  console::SetBackground(0);
  console::SetForeground(7);
  console::RestoreCursor();
}

}  // namespace server
