// Texts and layout of the start screen. The frame rows are 79 characters wide, one
// fewer than the screen, so their line ends make no empty rows.
#include "console/start_screen.h"

#include "console/console.h"
#include "console/piped_text.h"
#include "console/platform_words.h"

namespace console {

namespace {

constexpr char LowerHalf = '\xDC';
constexpr char UpperHalf = '\xDF';
constexpr char LightShade = '\xB0';
constexpr char MediumShade = '\xB1';
constexpr char DarkShade = '\xB2';

const char AuthorLine[] =
    " |11Written on|15: |14Nov 16 2007|15.                      |11By|15: |14Tamsworthy.";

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

void WriteFrameRow(const text::ShortText& row) { WritePipedLine(row); }

}  // namespace

void DrawFrame() {
  WriteFrameRow(EdgeRow(LowerHalf, "|12|16"));
  WriteFrameRow(BandRow("|20"));
  WriteFrameRow(SideRow("|04|16", DarkShade));
  WriteFrameRow(SideRow("", MediumShade));
  WriteFrameRow(SideRow("", LightShade));
  for (int row = 6; row <= 15; ++row) WriteFrameRow(Repeat(' ', 79));
  WriteFrameRow(SideRow("|08", LightShade));
  WriteFrameRow(SideRow("", LightShade));
  WriteFrameRow(SideRow("|04", LightShade));
  WriteFrameRow(SideRow("", MediumShade));
  WriteFrameRow(SideRow("", DarkShade));
  WriteFrameRow(BandRow("|12|20"));
  WriteFrameRow(EdgeRow(UpperHalf, "|16"));
}

void ShowStartScreen() {
  ClearOutputWindow();
  DrawFrame();
  SetOutputWindow(3, 3, 77, 6);
  SetBackground(1);
  ClearOutputWindow();
  MoveCursorTo(1, 1);
  WritePipedLine(CenterPiped(BannerTitle));
  WritePipedLine(AuthorLine);
  WritePiped(Repeat(' ', 42) + "|15\xFA\xFA |11Press |14ALT|15-|14X |11or |14CTRL|15-|14C |11to quit");
  SetOutputWindow(3, 8, 77, 20);
  SetBackground(7);
  SetForeground(0);
  ClearOutputWindow();
  HideCursor();
}

void RestoreScreen() {
  SetOutputWindow(1, 1, 80, 25);
  SetBackground(0);
  SetForeground(7);
  RestoreCursor();
}

}  // namespace console
