/*
 * Words what is told about msgfile.txt: a fixed sentence chosen by encoding, or a fixed beginning
 * with the caller's reason appended.
 */
#include "server/reply_file_texts.h"

namespace server {

text::ShortText EncodingLine(text::TextEncoding encoding) {
  switch (encoding) {
    case text::TextEncoding::Utf8Marked:
      return "msgfile.txt begins with a UTF-8 byte order mark: it is left out of the answers";
    case text::TextEncoding::Utf16LittleEndian:
      return "msgfile.txt is UTF-16 (little-endian): its lines are sent as UTF-8";
    case text::TextEncoding::Utf16BigEndian:
      return "msgfile.txt is UTF-16 (big-endian): its lines are sent as UTF-8";
    // Leaves the switch for the empty text below, as a value outside the listed ones would.
    case text::TextEncoding::Bytes:
      break;
  }
  return {};
}

// `why` is appended as it stands, so an empty reason leaves the text ending in a colon and a
// space.
text::ShortText UnreadableLine(const text::ShortText& why) {
  return text::ShortText("Unable to read msgfile.txt: ") + why;
}

text::ShortText UnreadableNote(const text::ShortText& why) { return text::ShortText("msgfile.txt unreadable: ") + why; }

text::ShortText RefusedNote(const text::ShortText& why) { return text::ShortText("msgfile.txt refused: ") + why; }

}  // namespace server
