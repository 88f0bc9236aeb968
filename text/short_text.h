// ShortText: a counted text of at most 255 bytes kept inside its owner, and the
// operations every other part of Relmark builds on. No operation allocates or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace text {

constexpr int MaxTextLength = 255;

// Every byte value, NUL included, is an ordinary character; only `length` ends a text.
template <int Capacity>
struct BasicShortText {
  static_assert(Capacity >= 1 && Capacity <= MaxTextLength);
  static constexpr int capacity = Capacity;

  uint8_t length = 0;
  uint8_t bytes[Capacity] = {};

  BasicShortText() = default;
  // Storing keeps the first characters up to the capacity.
  BasicShortText(const void* data, size_t size) { Assign(data, size); }
  BasicShortText(std::string_view view) { Assign(view.data(), view.size()); }
  BasicShortText(const char* zeroEnded) { Assign(zeroEnded, std::strlen(zeroEnded)); }
  template <int Other>
  BasicShortText(const BasicShortText<Other>& other) { Assign(other.bytes, other.length); }

  void Assign(const void* data, size_t size) {
    length = static_cast<uint8_t>(size < static_cast<size_t>(Capacity) ? size : Capacity);
    if (length > 0) std::memcpy(bytes, data, length);
  }

  int Length() const { return length; }
  bool Empty() const { return length == 0; }
  // Characters are numbered from 1, as in every rule of the system.
  uint8_t At(int position) const { return bytes[position - 1]; }
  const char* Data() const { return reinterpret_cast<const char*>(bytes); }
  std::string_view View() const { return {Data(), length}; }

  // Joining keeps only the first characters that fit; further parts add nothing.
  template <int Other>
  BasicShortText& operator+=(const BasicShortText<Other>& piece) {
    return Append(piece.bytes, piece.length);
  }
  BasicShortText& operator+=(std::string_view piece) { return Append(piece.data(), piece.size()); }
  BasicShortText& operator+=(const char* piece) { return Append(piece, std::strlen(piece)); }
  BasicShortText& operator+=(char character) { return Append(&character, 1); }

  BasicShortText& Append(const void* data, size_t size) {
    size_t room = static_cast<size_t>(Capacity - length);
    size_t taken = size < room ? size : room;
    if (taken > 0) std::memcpy(bytes + length, data, taken);
    length = static_cast<uint8_t>(length + taken);
    return *this;
  }
};

using ShortText = BasicShortText<MaxTextLength>;

template <int A, int B>
bool operator==(const BasicShortText<A>& left, const BasicShortText<B>& right) {
  return left.length == right.length && std::memcmp(left.bytes, right.bytes, left.length) == 0;
}

template <int A>
BasicShortText<A> operator+(BasicShortText<A> left, std::string_view right) {
  left += right;
  return left;
}

template <int A, int B>
ShortText operator+(const BasicShortText<A>& left, const BasicShortText<B>& right) {
  ShortText joined(left);
  joined += right;
  return joined;
}

// The characters from `start` on, at most `count` of them; start below 1 counts as 1,
// a negative count as 0.
ShortText Part(const ShortText& source, int start, int count);

// Removes up to `count` characters from `start`; out-of-range arguments change nothing.
void Remove(ShortText& source, int start, int count);

// Position (from 1) of the first occurrence of `sought` in `searched`; 0 when there is
// none or `sought` is empty.
int Search(const ShortText& sought, const ShortText& searched);

// The text before the first `delimiter`; removes it and the delimiter from `source`.
// Without a delimiter the whole source is returned and the source becomes empty.
ShortText ExtractToken(uint8_t delimiter, ShortText& source);

struct NumberResult {
  int32_t value;          // 0 whenever errorPosition is not 0
  int32_t errorPosition;  // 0 for a valid number, else the spoiling position (from 1)
};

// Leading blanks, one optional sign, decimal digits or '$' and hexadecimal digits,
// nothing after. Magnitudes up to 4294967295 are taken and read as 32-bit signed.
NumberResult TextToNumber(const ShortText& source);

int32_t NumberOrZero(const ShortText& source);

// The decimal digits of `value`, without sign or leading zeros.
ShortText DecimalText(uint64_t value);

}  // namespace text
