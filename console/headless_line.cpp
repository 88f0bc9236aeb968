// Headless line assembly, shared by the POSIX and Win32 headless bindings.
#include "console/headless_line.h"

#include <cstring>

#include "console/cp437.h"

namespace console {

void AddToLine(HeadlessLine& line, const uint8_t* bytes, size_t count, void (*emit)()) {
  for (size_t i = 0; i < count; ++i) {
    if (line.count == HeadlessLine::Room) emit();
    line.bytes[line.count++] = bytes[i];
  }
}

size_t TakeLineText(HeadlessLine& line, const char* lineEnd, char* text) {
  size_t length = 0;
  for (size_t i = 0; i < line.count; ++i) {
    const char* glyph = Cp437Glyphs[line.bytes[i]];
    const size_t glyphLength = std::strlen(glyph);
    std::memcpy(text + length, glyph, glyphLength);
    length += glyphLength;
  }
  const size_t endLength = std::strlen(lineEnd);
  std::memcpy(text + length, lineEnd, endLength);
  line.count = 0;
  return length + endLength;
}

}  // namespace console
