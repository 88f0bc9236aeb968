// The Windows service's log as its administrator reads it, apart from files and the
// Event Log: every line of the file begins with the local date and time, the file starts
// anew before a line would take it past LogFileCap (the one before kept beside it), and
// what the program tells on standard error becomes an event of its kind. Platform-free:
// tested everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/short_text.h"

namespace sys::service {

constexpr uint64_t LogFileCap = 1024 * 1024;

struct LocalTime {
  int year, month, day, hour, minute, second;
};
// "2027-01-03 06:51:36 ", the stamp every line of the file begins with (not zero-ended).
constexpr size_t StampLength = 20;
void Stamp(const LocalTime& time, char (&stamp)[StampLength]);

// Whether a file of `size` bytes starts anew before `adding` more: once they would take
// it past the cap. An empty file takes any line.
bool StartsAnew(uint64_t size, size_t adding);

// Bytes as a pipe gives them, cut into lines: each line goes to `line` without its line
// end (LF or CR LF); a longer one than Room goes in parts of Room bytes. A NUL, which
// the program never writes (a NUL byte of a request is shown as its glyph), asks for
// the part of a line that waits to go out too, and `flushed` is called after it.
struct LineSink {
  void (*line)(void* context, const char* bytes, size_t length);
  void (*flushed)(void* context);
  void* context;
};
struct LineCutter {
  static constexpr size_t Room = 4096;
  char bytes[Room];
  size_t count = 0;
};
void CutLines(LineCutter& cutter, const char* bytes, size_t count, const LineSink& sink);

// A line the program wrote on standard error ("relmark: <problem>", without its line
// end) as the text of its event: the program's name taken off, and the first letter a
// capital unless it begins a file's name. What a reply file was found to be is a note; every other line is a problem
// the service carries on with.
enum class EventKind { Information, Warning, Error };
EventKind EventOfErrorLine(const char* bytes, size_t length, text::ShortText& eventText);

}  // namespace sys::service
