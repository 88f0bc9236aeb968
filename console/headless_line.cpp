// Headless line assembly, shared by the POSIX and Win32 headless bindings.
#include "console/headless_line.h"

#include <cstring>

#include "console/cp437.h"

namespace console {

void AddToLine(HeadlessLine& line, const uint8_t* bytes, size_t count, void (*emit)()) {
  while (count > 0) {
    if (line.count == HeadlessLine::Room) emit();
    const size_t room = HeadlessLine::Room - line.count;
    const size_t taken = count < room ? count : room;
    std::memcpy(line.bytes + line.count, bytes, taken);
    line.count += taken;
    bytes += taken;
    count -= taken;
  }
}

size_t TakeLineText(HeadlessLine& line, const char* lineEnd, char* text) {
  size_t length = 0;
  for (size_t i = 0; i < line.count; ++i) {
    // All four bytes at once: what follows a shorter glyph is written over by the next
    // one or by the line end, and the room holds a three-byte glyph's fourth.
    const char* glyph = Cp437Glyphs[line.bytes[i]];
    std::memcpy(text + length, glyph, 4);
    length += glyph[1] == '\0' ? 1 : glyph[2] == '\0' ? 2 : 3;
  }
  const size_t endLength = std::strlen(lineEnd);
  std::memcpy(text + length, lineEnd, endLength);
  line.count = 0;
  return length + endLength;
}

}  // namespace console
