// The rules of the service's log: the same on every platform.
#include "system/service_log.h"

#include <cstring>

namespace sys::service {

namespace {

void PutDigits(char* at, int value, int digits) {
  // Filled from the right with leading zeros: 7 in two digits gives "07". Digits beyond the width
  // are lost from the left.
  for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

constexpr char ErrorLinePrefix[] = "relmark: ";
// What the reply file was found to be (its byte order mark, UTF-16) is no problem.
constexpr const char* NotePrefixes[] = {"msgfile.txt begins with ", "msgfile.txt is UTF-16 "};

bool BeginsWith(const char* bytes, size_t length, const char* prefix) {
  const size_t prefixLength = std::strlen(prefix);
  return length >= prefixLength && std::memcmp(bytes, prefix, prefixLength) == 0;
}

// A file's name ("msgfile.txt") keeps its small letter.
bool FirstWordIsAName(const text::ShortText& line) {
  // Positions count from 1. Only a dot before the first space counts, so one later in the sentence
  // does not make a name.
  for (int position = 1; position <= line.Length() && line.At(position) != ' '; ++position)
    if (line.At(position) == '.') return true;
  return false;
}

}  // namespace

void Stamp(const LocalTime& time, char (&stamp)[StampLength]) {
  // Copies the 20 characters without the literal's ending zero; the separators stay as the digits
  // are written over.
  std::memcpy(stamp, "0000-00-00 00:00:00 ", StampLength);
  PutDigits(stamp, time.year, 4);
  PutDigits(stamp + 5, time.month, 2);
  PutDigits(stamp + 8, time.day, 2);
  PutDigits(stamp + 11, time.hour, 2);
  PutDigits(stamp + 14, time.minute, 2);
  PutDigits(stamp + 17, time.second, 2);
}

// A line that fills the file exactly to the cap still fits: 1,048,570 bytes take 6 more, but not
// 7.
bool StartsAnew(uint64_t size, size_t adding) { return size > 0 && size + adding > LogFileCap; }

// An unfinished line waits in `cutter` between calls, so a CR LF split over two reads is still one
// line end.
void CutLines(LineCutter& cutter, const char* bytes, size_t count, const LineSink& sink) {
  for (size_t i = 0; i < count; ++i) {
    const char byte = bytes[i];
    if (byte == '\n' || byte == '\0') {
      size_t length = cutter.count;
      if (length > 0 && cutter.bytes[length - 1] == '\r') --length;
      // LF passes on even an empty line; a NUL with nothing waiting sends no line, only `flushed`.
      if (byte == '\n' || cutter.count > 0) sink.line(sink.context, cutter.bytes, length);
      cutter.count = 0;
      if (byte == '\0') sink.flushed(sink.context);
      continue;
    }
    // Tested before storing, so 4,096 bytes followed by LF go out once, not with an empty line
    // after them.
    if (cutter.count == LineCutter::Room) {
      sink.line(sink.context, cutter.bytes, cutter.count);
      cutter.count = 0;
    }
    cutter.bytes[cutter.count++] = byte;
  }
}

EventKind EventOfErrorLine(const char* bytes, size_t length, text::ShortText& eventText) {
  if (BeginsWith(bytes, length, ErrorLinePrefix)) {
    bytes += sizeof ErrorLinePrefix - 1;
    length -= sizeof ErrorLinePrefix - 1;
  }
  eventText = text::ShortText(bytes, length);
  if (!eventText.Empty() && eventText.bytes[0] >= 'a' && eventText.bytes[0] <= 'z' && !FirstWordIsAName(eventText))
    eventText.bytes[0] = static_cast<uint8_t>(eventText.bytes[0] - 'a' + 'A');
  // Compared with the bytes given, not `eventText`, whose first letter may have changed.
  for (const char* note : NotePrefixes)
    if (BeginsWith(bytes, length, note)) return EventKind::Information;
  return EventKind::Warning;
}

}  // namespace sys::service
