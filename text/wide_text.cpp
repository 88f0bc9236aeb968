// UTF-16 and generalised UTF-8, both ways, within fixed buffers.
#include "text/wide_text.h"

namespace text {

namespace {

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The sequence of one code point (a lone surrogate counts as one) into out[at...].
size_t PutCodePoint(uint32_t point, char* out, size_t at, size_t capacity) {
  const size_t length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
  // Checked before any byte is stored, so a sequence is never cut. The subtraction relies on at
  // not exceeding capacity.
  if (capacity - at < length) return ConversionFailed;
  if (length == 1) {
    out[at] = static_cast<char>(point);
    return 1;
  }
  static constexpr uint8_t leadMarks[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  // Fills from the last byte backwards, six bits each, leaving the top bits for the lead byte:
  // 0x20AC gives AC, then 82, then the lead E2.
  for (size_t i = length - 1; i > 0; --i) {
    out[at + i] = static_cast<char>(0x80 | (point & 0x3F));
    point >>= 6;
  }
  out[at] = static_cast<char>(leadMarks[length] | point);
  return length;
}

}  // namespace

size_t Utf8FromUtf16(const char16_t* units, size_t count, char* out, size_t capacity) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t point = units[i];
    // A high surrogate at the end, or without a low one after it, stays as it is and takes three
    // bytes.
    if (IsHighSurrogate(point) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
      ++i;
    }
    size_t length = PutCodePoint(point, out, written, capacity);
    // Earlier sequences are already in out by now, so its contents mean nothing after a failure.
    if (length == ConversionFailed) return ConversionFailed;
    written += length;
  }
  return written;
}

size_t Utf16FromUtf8(const char* bytes, size_t count, char16_t* out, size_t capacity) {
  size_t written = 0;
  bool afterHighSurrogate = false;
  for (size_t i = 0; i < count;) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    // 80 to BF only continue a sequence, C0 and C1 could only start overlong ones, and F5 upwards
    // would exceed 0x10FFFF; all of these get length 0.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || count - i < length) return ConversionFailed;
    static constexpr uint8_t leadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t point = lead & leadBits[length];
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return ConversionFailed;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below the three-byte
    // minimum 0x800, and F4 90 80 80 decodes to 0x110000.
    if (point < smallest[length] || point > 0x10FFFF) return ConversionFailed;
    // A pair spelt as two halves would come back as one four-byte sequence.
    if (afterHighSurrogate && IsLowSurrogate(point)) return ConversionFailed;
    // Set anew for each sequence, so only directly adjacent halves are refused: ED A0 BD ED B8 80
    // fails, while F0 9F 98 80 yields the same pair.
    afterHighSurrogate = IsHighSurrogate(point);
    const size_t needed = point >= 0x10000 ? 2 : 1;
    if (capacity - written < needed) return ConversionFailed;
    if (needed == 2) {
      // For 0x1F600 the offset is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
      out[written++] = static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      out[written++] = static_cast<char16_t>(point);
    }
    i += length;
  }
  return written;
}

}  // namespace text
