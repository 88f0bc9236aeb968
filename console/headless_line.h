// The line a headless binding assembles: the bytes written since the last line end, then
// the line as UTF-8 text, each byte as its glyph, so that nothing from a line can act on
// whatever reads the output. Platform-free: each platform's headless binding holds one
// and hands its lines to a line writer (system/line_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace console {

struct HeadlessLine {
  static constexpr size_t Room = 1024;  // a longer line goes out in lines of this many bytes
  uint8_t bytes[Room];
  size_t count = 0;
};
// The text of a line of its longest: every byte a three-byte glyph, then CR LF.
constexpr size_t LineTextRoom = HeadlessLine::Room * 3 + 2;

// Adds the bytes of one write statement; a full line goes out first through `emit`.
void AddToLine(HeadlessLine& line, const uint8_t* bytes, size_t count, void (*emit)());
// The line's text followed by `lineEnd` into `text` (LineTextRoom bytes); the line is
// empty again. Returns the text's length.
size_t TakeLineText(HeadlessLine& line, const char* lineEnd, char* text);

}  // namespace console
