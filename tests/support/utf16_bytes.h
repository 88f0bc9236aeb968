// A text as Notepad saves it "Unicode": UTF-16 units after their byte order mark.
#pragma once

#include <string>

namespace support {

inline std::string Utf16Bytes(const std::u16string& units, bool littleEndian) {
  std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : units) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += littleEndian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

}  // namespace support
