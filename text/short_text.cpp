// Cutting, searching and number conversion on ShortText.
#include "text/short_text.h"

namespace text {

ShortText Part(const ShortText& source, int start, int count) {
  if (start < 1) start = 1;
  if (count < 0) count = 0;
  ShortText result;
  if (start > source.length) return result;
  // Counts the character at start itself: with length 5 and start 4, two characters remain. The
  // return above keeps this at least 1.
  int available = source.length - start + 1;
  result.Assign(source.bytes + start - 1, static_cast<size_t>(count < available ? count : available));
  return result;
}

void Remove(ShortText& source, int start, int count) {
  if (start < 1 || count < 1 || start > source.length) return;
  int available = source.length - start + 1;
  int removed = count < available ? count : available;
  int kept = available - removed;
  // The tail slides down over the gap, and the two ranges may overlap, so memcpy would not do.
  // Removing 2 from position 2 of "abcde" moves "de" to position 2 and leaves "ade".
  std::memmove(source.bytes + start - 1, source.bytes + start - 1 + removed, static_cast<size_t>(kept));
  source.length = static_cast<uint8_t>(source.length - removed);
}

int Search(const ShortText& sought, const ShortText& searched) {
  if (sought.length == 0 || sought.length > searched.length) return 0;
  // start is an offset from 0 here, hence the 1 added to the result.
  for (int start = 0; start + sought.length <= searched.length; ++start) {
    if (std::memcmp(searched.bytes + start, sought.bytes, sought.length) == 0) return start + 1;
  }
  return 0;
}

ShortText ExtractToken(uint8_t delimiter, ShortText& source) {
  ShortText delimiterText(&delimiter, 1);
  int position = Search(delimiterText, source);
  if (position == 0) {
    ShortText whole = source;
    source.length = 0;
    return whole;
  }
  // Taken before Remove shifts the bytes. A delimiter at position 1 gives an empty token and is
  // still consumed, so ",b" leaves "b".
  ShortText token = Part(source, 1, position - 1);
  Remove(source, 1, position);
  return token;
}

namespace {

int HexDigitValue(uint8_t character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}

NumberResult Fail(int position) { return {0, position}; }

}  // namespace

NumberResult TextToNumber(const ShortText& source) {
  const int length = source.length;
  int i = 1;
  while (i <= length && source.At(i) == ' ') ++i;
  // Text that ends too early is reported one past its end: an empty text fails at position 1.
  if (i > length) return Fail(i);

  bool negative = false;
  if (source.At(i) == '+' || source.At(i) == '-') {
    negative = source.At(i) == '-';
    ++i;
    if (i > length) return Fail(i);
  }

  uint32_t magnitude = 0;
  if (source.At(i) == '$') {
    ++i;
    if (i > length) return Fail(i);
    for (int digit; i <= length && (digit = HexDigitValue(source.At(i))) >= 0; ++i) {
      // Leading zeros never trip this, since it looks at the value and not at the digit count.
      if (magnitude & 0xF0000000u) return Fail(i);  // a further digit would not fit in 32 bits
      magnitude = magnitude * 16 + static_cast<uint32_t>(digit);
    }
  } else {
    for (; i <= length && source.At(i) >= '0' && source.At(i) <= '9'; ++i) {
      // Widened to 64 bits so that the overflow is visible: 4294967296 fails at its tenth digit.
      uint64_t next = uint64_t{magnitude} * 10 + (source.At(i) - '0');
      if (next > 0xFFFFFFFFu) return Fail(i);
      magnitude = static_cast<uint32_t>(next);
    }
  }
  // Also catches a sign or '$' not followed by a digit: at least one digit is required.
  if (i <= length) return Fail(i);

  // Unsigned negation wraps modulo 2^32, so "-1" becomes 0xFFFFFFFF and reads back as -1, while
  // "-4294967295" gives 1.
  if (negative) magnitude = 0u - magnitude;
  return {static_cast<int32_t>(magnitude), 0};
}

// The error position is dropped, so a caller cannot tell a malformed text from "0".
int32_t NumberOrZero(const ShortText& source) { return TextToNumber(source).value; }

// By hand: on Win32, printf would bring in the C runtime's whole formatter.
ShortText DecimalText(uint64_t value) {
  // Enough for the largest 64-bit value, 18446744073709551615.
  char digits[20];
  int count = 0;
  // Runs at least once so that zero yields "0". Digits come lowest first (305 is stored as 5, 0,
  // 3) and are appended in reverse below.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  ShortText text;
  while (count > 0) text += digits[--count];
  return text;
}

}  // namespace text
