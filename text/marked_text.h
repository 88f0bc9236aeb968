// A text as Notepad saves it: its first bytes may be a byte order mark, which is no part
// of the text. After a UTF-8 mark the bytes are taken as they are; after a UTF-16 one
// (either way round) the units are given as UTF-8, a unit that is no character as U+FFFD.
// Without a mark the bytes are taken as they are. Read a byte at a time, so that the
// caller's rules (lines, limits) apply to the bytes it gives.
#pragma once

#include <cstdint>

namespace text {

// How a text was written, as its first bytes tell.
enum class TextEncoding : uint8_t { Bytes, Utf8Marked, Utf16LittleEndian, Utf16BigEndian };

struct MarkedTextReader {
  // The next byte as it is stored, consumed; -1 at the end. Not called again after -1.
  using NextByte = int (*)(void* context);

  MarkedTextReader(NextByte next, void* context) : next(next), context(context) {}

  // The next byte of the text, not consumed; -1 at its end.
  int Peek();
  // Consumes the byte Peek gave.
  void Take();
  // What the first bytes said, once Peek has looked at them.
  TextEncoding Encoding() const { return encoding; }

 private:
  int NextStored();
  void CheckMark();
  int32_t NextUnit();
  bool DecodeCharacter();
  bool Utf16() const;

  NextByte next;
  void* context;
  bool ended = false;
  bool markChecked = false;
  TextEncoding encoding = TextEncoding::Bytes;
  // Bytes read while looking for a mark that was none, given first.
  uint8_t head[3] = {};
  int headAt = 0, headCount = 0;
  // A byte read from the source and not taken yet (-1: none).
  int ahead = -1;
  // The UTF-8 bytes of the last UTF-16 character, and a unit read ahead and not used.
  char decoded[4] = {};
  int decodedAt = 0, decodedCount = 0;
  int32_t unitAhead = -1;
};

}  // namespace text
