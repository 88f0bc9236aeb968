// Whole lines to one output that is no terminal (standard output without a screen,
// standard error), written by a thread of its own from a bounded queue: whoever offers a
// line never waits for the output. A write that does not return (a frozen file system,
// a hung network mount, a pipe nobody reads) holds that thread alone. Where the output
// has a write that cannot block (a socket, a pipe, the null device; on Windows a file on
// a local disk and the null device), a line offered while the thread has nothing to write
// is written at once by whoever offers it, and the thread is not woken. A line the queue has no room for is dropped and counted, and "... N log
// lines dropped" goes out before the next line that finds room.
#pragma once

#include <cstddef>

#include "system/lock.h"
#include "system/reserved.h"
#include "system/thread.h"

namespace sys {

// Where the lines go: `write` takes up to `count` bytes and gives how many it took
// (> 0), or <= 0 when the output is broken for good (a reader that has gone). It may
// block for as long as the output does.
struct LineSink {
  long (*write)(void* context, const char* bytes, size_t count);
  void* context;
  // A write that cannot block, or null where the output has none: how many bytes it took,
  // or 0 when it takes none now (no room, or a fault the thread's `write` then tells).
  long (*tryWrite)(void* context, const char* bytes, size_t count) = nullptr;
  // Called before the first write (by StartWriting, and may be called earlier): the sink
  // looks at its output once. Null when there is nothing to look at.
  void (*prepare)(void* context) = nullptr;
};

constexpr size_t LineQueueRoom = 16384;
// The note of its longest: a prefix of up to 16 bytes, 20 digits and the line end.
constexpr size_t DroppedNoteRoom = 64;

struct LineWriter {
  LineSink sink;
  const char* lineEnd;     // the note's: the platform's line end
  const char* notePrefix;  // before the note, as before every line of the output (16 bytes at most)
  // The queue: bytes from `first` on, `queued` of them, wrapping at the end.
  Lock lock;
  Condition changed;
  size_t first = 0;
  size_t queued = 0;
  bool writing = false;  // the thread holds bytes it took from the queue
  bool started = false;  // lines may be written: StartWriting was called
  bool threadRunning = false;
  bool broken = false;  // the output takes nothing more: lines are let go unwritten
  unsigned long dropped = 0;
  // LineQueueRoom bytes set aside (system/reserved.h), apart from the members every line
  // touches: pages of it no line reached cost nothing, and the writer itself sits among
  // the program's small variables.
  char* const queue;

  LineWriter(LineSink givenSink, const char* givenLineEnd, const char* givenNotePrefix)
      : sink(givenSink), lineEnd(givenLineEnd), notePrefix(givenNotePrefix), queue(ReserveZeroed<char>(LineQueueRoom)) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
};

// From now on lines are written: lines offered before wait in the queue until then. Called
// once, after root is given up: root belongs to each thread. The thread is started now
// where the sink has no write that cannot block or lines wait, otherwise with the first
// line that has to wait (an output that always takes them keeps no thread). 0, or the
// error number when no thread could be started now (lines then wait for one that can be,
// started again with the next line that waits).
int StartWriting(LineWriter& writer);
// One whole line with its end (a prefix for the journal can go before it). Never waits
// for the output: a line that finds no room, together with the note that must go first,
// is dropped and counted.
void OfferLine(LineWriter& writer, const char* line, size_t length);
// Waits up to `waitMs` for what is queued to be written: at the end, so that the last
// lines reach a reader that reads, while output that does not flow holds up no exit.
// Takes only the writer's own lock, which no one holds across a write.
void DrainLines(LineWriter& writer, int waitMs);
// `prefix` "... <count> log lines dropped" `lineEnd` into `note` (DroppedNoteRoom bytes);
// its length.
size_t DroppedLinesNote(unsigned long count, const char* prefix, const char* lineEnd, char* note);

// The platform's standard output and error as sinks (line_writer_posix.cpp, _win32.cpp).
LineSink StandardOutputSink();
LineSink StandardErrorSink();
// Both looked at now, once the standard descriptors are where they stay and while root
// may still open them again (a pipe is opened once more without blocking): before root is
// given up and before any thread is started.
void PrepareStandardSinks();

}  // namespace sys
