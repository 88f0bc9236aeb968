// The Unicode glyphs of code page 437, the character set of every console cell.
#pragma once

namespace console {

// UTF-8 text of the glyph that cell byte b shows as; never a control code. Arrays, not
// pointers: a table of pointers needs one load-time relocation per glyph.
extern const char Cp437Glyphs[256][4];

}  // namespace console
