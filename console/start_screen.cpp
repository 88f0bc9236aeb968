// Texts and layout of the start screen. The frame rows are 79 characters wide, one
// fewer than the screen, so their line ends make no empty rows.
#include "console/start_screen.h"

#include <string>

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

std::string Repeat(char glyph, int count) { return std::string(static_cast<size_t>(count), glyph); }

// Rows 1 and 22 share one pattern of half blocks; only the glyph differs.
std::string EdgeRow(char half, const char* opening) {
  auto h = [half](int count) { return Repeat(half, count); };
  return std::string(opening) + h(2) + "|04" + h(1) + "|12" + h(1) + "|04" + h(2) + " " + h(3) + " " + h(2) +
         " " + h(1) + " |08" + h(1) + Repeat(' ', 47) + h(1) + " |04" + h(1) + " " + h(2) + " " + h(3) + " " +
         h(1) + "|12" + h(1) + "|04" + h(1) + "|12" + h(1);
}

std::string SideRow(const char* opening, char glyph) {
  return std::string(opening) + glyph + Repeat(' ', 77) + glyph;
}

void WriteFrameRow(const std::string& row) { WritePipedLine(text::ShortText(row)); }

}  // namespace

void DrawFrame() {
  WriteFrameRow(EdgeRow(LowerHalf, "|12|16"));
  WriteFrameRow(std::string("|20") + DarkShade + "|16" + Repeat(' ', 77) + "|20" + DarkShade);
  WriteFrameRow(SideRow("|04|16", DarkShade));
  WriteFrameRow(SideRow("", MediumShade));
  WriteFrameRow(SideRow("", LightShade));
  for (int row = 6; row <= 15; ++row) WriteFrameRow(Repeat(' ', 79));
  WriteFrameRow(SideRow("|08", LightShade));
  WriteFrameRow(SideRow("", LightShade));
  WriteFrameRow(SideRow("|04", LightShade));
  WriteFrameRow(SideRow("", MediumShade));
  WriteFrameRow(SideRow("", DarkShade));
  WriteFrameRow(std::string("|12|20") + DarkShade + "|16" + Repeat(' ', 77) + "|20" + DarkShade);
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
  WritePiped(text::ShortText(Repeat(' ', 42) + "|15\xFA\xFA |11Press |14ALT|15-|14X |11or |14CTRL|15-|14C |11to quit"));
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
