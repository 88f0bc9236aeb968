// A byte order mark left out, and UTF-16 given as UTF-8, one byte at a time.
#include "text/marked_text.h"

#include "text/wide_text.h"

namespace text {

namespace {

constexpr char16_t NoCharacter = 0xFFFD;

bool IsHighSurrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

int MarkedTextReader::NextStored() {
  if (ended) return -1;
  const int byte = next(context);
  ended = byte < 0;
  return byte;
}

// Byte by byte, so that a byte that ends the hope of a mark is kept as the text's first.
void MarkedTextReader::CheckMark() {
  markChecked = true;
  while (headCount < 3) {
    const int byte = NextStored();
    if (byte < 0) return;
    head[headCount++] = static_cast<uint8_t>(byte);
    if (headCount == 1) {
      if (byte != 0xEF && byte != 0xFF && byte != 0xFE) return;
    } else if (headCount == 2 && ((head[0] == 0xFF && byte == 0xFE) || (head[0] == 0xFE && byte == 0xFF))) {
      encoding = head[0] == 0xFF ? TextEncoding::Utf16LittleEndian : TextEncoding::Utf16BigEndian;
      headCount = 0;
      return;
    } else if (head[0] != 0xEF || byte != (headCount == 2 ? 0xBB : 0xBF)) {
      return;
    }
  }
  encoding = TextEncoding::Utf8Marked;
  headCount = 0;
}

// The next UTF-16 unit, or -1 at the end (an odd last byte is a unit that is no character).
int32_t MarkedTextReader::NextUnit() {
  if (unitAhead >= 0) {
    const int32_t unit = unitAhead;
    unitAhead = -1;
    return unit;
  }
  const int first = NextStored();
  if (first < 0) return -1;
  const int second = NextStored();
  if (second < 0) return NoCharacter;
  return encoding == TextEncoding::Utf16LittleEndian ? first | second << 8 : first << 8 | second;
}

bool MarkedTextReader::DecodeCharacter() {
  const int32_t unit = NextUnit();
  if (unit < 0) return false;
  char16_t units[2] = {static_cast<char16_t>(unit), 0};
  size_t count = 1;
  if (IsHighSurrogate(unit)) {
    const int32_t low = NextUnit();
    if (IsLowSurrogate(low)) {
      units[1] = static_cast<char16_t>(low);
      count = 2;
    } else {
      // The unit after a lone high surrogate is a character of its own.
      unitAhead = low;
      units[0] = NoCharacter;
    }
  } else if (IsLowSurrogate(unit)) {
    units[0] = NoCharacter;
  }
  decodedAt = 0;
  decodedCount = static_cast<int>(Utf8FromUtf16(units, count, decoded, sizeof decoded));
  return true;
}

bool MarkedTextReader::Utf16() const {
  return encoding == TextEncoding::Utf16LittleEndian || encoding == TextEncoding::Utf16BigEndian;
}

int MarkedTextReader::Peek() {
  if (!markChecked) CheckMark();
  if (Utf16()) {
    if (decodedAt == decodedCount && !DecodeCharacter()) return -1;
    return static_cast<uint8_t>(decoded[decodedAt]);
  }
  if (headAt < headCount) return head[headAt];
  if (ahead < 0) ahead = NextStored();
  return ahead;
}

void MarkedTextReader::Take() {
  if (Utf16()) {
    ++decodedAt;
  } else if (headAt < headCount) {
    ++headAt;
  } else {
    ahead = -1;
  }
}

}  // namespace text
