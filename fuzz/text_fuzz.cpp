// ShortText operations, ExtractToken and TextToNumber on arbitrary bytes, each checked
// against a plain std::string model of the same rule.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "text/short_text.h"

namespace {

// Turns fuzzer bytes into texts, a delimiter and a range, runs the text operations on them and
// compares the outcome with the same rule worked out on std::string. LLVMFuzzerTestOneInput drives
// the Check functions, which share no state and work on their own copies where an operation
// changes its argument. Str carries a ShortText over to the model's side, and ModelNumber is an
// independent number parser for CheckNumber. A mismatch surfaces through FUZZ_CHECK.
std::string Str(const text::ShortText& value) { return std::string(value.View()); }

// Decimal, or '$' and hexadecimal, after blanks and one sign; the value taken modulo 2^32.
// Returns false when the text is no number of at most 32 bits.
bool ModelNumber(const std::string& source, int32_t& value) {
  size_t i = source.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  bool negative = source[i] == '-';
  // One sign at most is skipped: in "+-5" the '-' reaches the digit loop and makes the text
  // invalid.
  if (source[i] == '+' || source[i] == '-') ++i;
  int base = 10;
  if (i < source.size() && source[i] == '$') {
    base = 16;
    ++i;
  }
  std::string digits = source.substr(i);
  if (digits.empty()) return false;
  uint64_t magnitude = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Tested after each digit, so the product before it stays below 2^36 and a long run of digits
    // cannot wrap the 64 bits.
    if (magnitude > 0xFFFFFFFFu) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Unsigned negation wraps: "-1" becomes 0xFFFFFFFF and reads as -1, while "-4294967295" becomes
  // 1.
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

void CheckNumber(const text::ShortText& source) {
  text::NumberResult result = text::TextToNumber(source);
  // Length() + 1 allows an error just past the last character, so an empty text may report 1.
  FUZZ_CHECK(result.errorPosition >= 0 && result.errorPosition <= source.Length() + 1);
  if (result.errorPosition != 0) FUZZ_CHECK(result.value == 0);
  FUZZ_CHECK(text::NumberOrZero(source) == result.value);
  int32_t expected = 0;
  bool valid = ModelNumber(Str(source), expected);
  FUZZ_CHECK(valid == (result.errorPosition == 0));
  if (valid) FUZZ_CHECK(result.value == expected);
}

void CheckExtractToken(uint8_t delimiter, const text::ShortText& original) {
  text::ShortText source = original;
  text::ShortText token = text::ExtractToken(delimiter, source);
  std::string whole = Str(original);
  size_t found = whole.find(static_cast<char>(delimiter));
  if (found == std::string::npos) {
    FUZZ_CHECK(token == original);
    FUZZ_CHECK(source.Empty());
    return;
  }
  FUZZ_CHECK(token.Length() == static_cast<int>(found));
  // The 1 is the delimiter, which ends up in neither part: "ab,c" splits into 2 + 1 + 1.
  FUZZ_CHECK(token.Length() + 1 + source.Length() == original.Length());
  FUZZ_CHECK(Str(token) + static_cast<char>(delimiter) + Str(source) == whole);
}

void CheckPartAndRemove(const text::ShortText& source, int start, int count) {
  const std::string model = Str(source);
  const int length = source.Length();

  text::ShortText part = text::Part(source, start, count);
  // A start below 1 moves to 1 without shortening count: start -3 with count 5 expects the first
  // five characters.
  int from = std::max(start, 1);
  std::string expectedPart;
  if (from <= length) expectedPart = model.substr(static_cast<size_t>(from - 1), static_cast<size_t>(std::max(count, 0)));
  FUZZ_CHECK(Str(part) == expectedPart);

  text::ShortText removed = source;
  text::Remove(removed, start, count);
  std::string expectedRemoved = model;
  // Unlike Part, Remove does not clamp: a start below 1 leaves the text unchanged.
  if (start >= 1 && count >= 1 && start <= length)
    expectedRemoved.erase(static_cast<size_t>(start - 1), static_cast<size_t>(count));
  FUZZ_CHECK(Str(removed) == expectedRemoved);
}

void CheckSearch(const text::ShortText& sought, const text::ShortText& searched) {
  int position = text::Search(sought, searched);
  FUZZ_CHECK(position >= 0 && position <= searched.Length());
  // Handled apart because std::string finds an empty text at index 0, which would map to position
  // 1 rather than 0.
  if (sought.Empty()) {
    FUZZ_CHECK(position == 0);
    return;
  }
  size_t first = Str(searched).find(Str(sought));
  FUZZ_CHECK(position == (first == std::string::npos ? 0 : static_cast<int>(first) + 1));
  if (position > 0) FUZZ_CHECK(text::Part(searched, position, sought.Length()) == sought);
}

void CheckJoins(const std::string& left, const std::string& right) {
  const std::string joined = left + right;
  text::ShortText a(left), b(right);
  text::ShortText both = a + b;
  FUZZ_CHECK(both.Length() == static_cast<int>(std::min<size_t>(joined.size(), 255)));
  FUZZ_CHECK(Str(both) == joined.substr(0, 255));

  // The one smaller capacity in the program: host names of 80 characters.
  text::BasicShortText<80> name(left);
  FUZZ_CHECK(name.Length() <= 80 && std::string(name.View()) == left.substr(0, 80));
  name += right;
  FUZZ_CHECK(name.Length() <= 80 && std::string(name.View()) == joined.substr(0, 80));
  // Only the capacity is checked here, not the content.
  name += b;
  FUZZ_CHECK(name.Length() <= 80);

  text::ShortText full = both;
  // With 200 joined bytes, 55 more fit; with 255 or more, nothing is added.
  full += both;
  FUZZ_CHECK(Str(full) == (joined + joined).substr(0, 255));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The raw input is parsed whole first, so a corpus entry that is simply a number reaches the
  // parser unchanged.
  CheckNumber(text::ShortText(data, size));

  FuzzedDataProvider input(data, size);
  uint8_t delimiter = input.ConsumeIntegral<uint8_t>();
  // Both ranges overrun positions 1 to 255 at either end, reaching negative, zero and too large
  // arguments.
  int start = input.ConsumeIntegralInRange<int>(-3, 260);
  int count = input.ConsumeIntegralInRange<int>(-3, 260);
  std::string left = input.ConsumeRandomLengthString(300);
  // Takes whatever is left, so it has to come after the other reads.
  std::string right = input.ConsumeRemainingBytesAsString();
  text::ShortText source(right);

  CheckNumber(text::ShortText(left));
  CheckExtractToken(delimiter, source);
  CheckPartAndRemove(source, start, count);
  CheckSearch(text::ShortText(left), source);
  // A piece cut from the text itself is always found, at its place or earlier.
  text::ShortText piece = text::Part(source, start, count);
  if (!piece.Empty()) {
    int position = text::Search(piece, source);
    // In "abab", start 3 and count 2 cut "ab", which is found at 1.
    FUZZ_CHECK(position >= 1 && position <= std::max(start, 1));
  }
  CheckJoins(left, right);
  return 0;
}
