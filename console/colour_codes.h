// Texts with inline colour codes: a bar and two characters set colours, switch raw mode
// on and off, or make a line end.
#pragma once

#include <cstdint>

#include "text/short_text.h"

namespace console {

// The column the start screen's texts are centred on.
constexpr int CenterColumn = 40;

void WritePiped(const text::ShortText& source);
void WritePipedLine(const text::ShortText& source);
// Characters shown, counting every bar as the start of a three-character code (mod 256).
uint8_t VisibleLength(const text::ShortText& source);
text::ShortText CenterPiped(const text::ShortText& source);

}  // namespace console
