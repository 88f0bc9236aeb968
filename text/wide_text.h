// Paths between UTF-16, as Windows keeps them, and the byte strings the rest of the
// program passes around: UTF-8 generalised so that a lone surrogate (Windows allows one
// in a file name) takes three bytes like any other code unit. Every UTF-16 path comes
// back from its bytes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace text {

constexpr size_t ConversionFailed = SIZE_MAX;

// The bytes of `count` code units into `out`: their number, or ConversionFailed when
// they do not fit in `capacity`. A surrogate pair becomes one four-byte sequence.
size_t Utf8FromUtf16(const char16_t* units, size_t count, char* out, size_t capacity);
// The code units of `count` bytes into `out`: their number, or ConversionFailed when
// they do not fit or no UTF-16 gives these bytes (a cut, overlong or out-of-range
// sequence, or a surrogate pair spelt as two halves).
size_t Utf16FromUtf8(const char* bytes, size_t count, char16_t* out, size_t capacity);

}  // namespace text
