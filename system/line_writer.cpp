// The bounded line queue and its thread: the same on every platform.
#include "system/line_writer.h"

#include <cstring>

#include "system/clock.h"
#include "text/short_text.h"

namespace sys {

namespace {

// The caller has made sure the bytes fit; they wrap round the end of the storage.
void Enqueue(LineWriter& writer, const char* bytes, size_t count) {
  const size_t end = (writer.first + writer.queued) % LineQueueRoom;
  const size_t beforeWrap = count < LineQueueRoom - end ? count : LineQueueRoom - end;
  std::memcpy(writer.queue + end, bytes, beforeWrap);
  std::memcpy(writer.queue, bytes + beforeWrap, count - beforeWrap);
  writer.queued += count;
}

void WriteQueue(void* given) {
  LineWriter& writer = *static_cast<LineWriter*>(given);
  std::lock_guard<Lock> held(writer.lock);
  for (;;) {
    while (writer.queued == 0) writer.changed.Wait(writer.lock);
    // The bytes up to the end of the queue's storage, or all of them.
    const size_t count = writer.first + writer.queued <= LineQueueRoom ? writer.queued : LineQueueRoom - writer.first;
    writer.writing = true;
    writer.lock.unlock();
    const long written = writer.sink.write(writer.sink.context, writer.queue + writer.first, count);
    writer.lock.lock();
    writer.writing = false;
    if (written <= 0) {
      writer.broken = true;
      writer.queued = 0;
    } else {
      const size_t taken = static_cast<size_t>(written) < count ? static_cast<size_t>(written) : count;
      writer.first = (writer.first + taken) % LineQueueRoom;
      writer.queued -= taken;
    }
    writer.changed.NotifyAll();
  }
}

// With nothing queued or being written: `bytes` through the write that cannot block, and
// what the output does not take now into the queue, for the thread.
void WriteAtOnce(LineWriter& writer, const char* bytes, size_t count) {
  while (count > 0 && writer.queued == 0) {
    const long written = writer.sink.tryWrite(writer.sink.context, bytes, count);
    if (written <= 0) break;
    const size_t taken = static_cast<size_t>(written) < count ? static_cast<size_t>(written) : count;
    bytes += taken;
    count -= taken;
  }
  Enqueue(writer, bytes, count);
}

// With the lock held.
int StartThreadOnce(LineWriter& writer) {
  if (writer.threadRunning) return 0;
  const int error = StartThread(WriteQueue, &writer);
  writer.threadRunning = error == 0;
  return error;
}

}  // namespace

int StartWriting(LineWriter& writer) {
  std::lock_guard<Lock> held(writer.lock);
  if (writer.started) return 0;
  if (writer.sink.prepare != nullptr) writer.sink.prepare(writer.sink.context);
  writer.started = true;
  return writer.sink.tryWrite == nullptr || writer.queued > 0 ? StartThreadOnce(writer) : 0;
}

void OfferLine(LineWriter& writer, const char* line, size_t length) {
  std::lock_guard<Lock> held(writer.lock);
  if (writer.broken) return;
  char note[DroppedNoteRoom];
  const size_t noteLength =
      writer.dropped > 0 ? DroppedLinesNote(writer.dropped, writer.notePrefix, writer.lineEnd, note) : 0;
  if (LineQueueRoom - writer.queued < noteLength + length) {
    ++writer.dropped;
    return;
  }
  writer.dropped = 0;
  // A thread that is writing, or has bytes queued, is awake already.
  const bool idle = writer.queued == 0 && !writer.writing;
  if (idle && writer.started && writer.sink.tryWrite != nullptr) {
    // Nothing is ahead of the line: written here, under the lock, so that whatever the
    // thread writes later comes after it.
    WriteAtOnce(writer, note, noteLength);
    WriteAtOnce(writer, line, length);
    if (writer.queued == 0) return;
  } else {
    Enqueue(writer, note, noteLength);
    Enqueue(writer, line, length);
  }
  if (writer.started) StartThreadOnce(writer);
  if (idle) writer.changed.NotifyAll();
}

void DrainLines(LineWriter& writer, int waitMs) {
  const int64_t giveUpAt = NowMs() + waitMs;
  std::lock_guard<Lock> held(writer.lock);
  if (!writer.threadRunning) return;
  while ((writer.queued > 0 || writer.writing) && writer.changed.WaitUntil(writer.lock, giveUpAt)) {
  }
}

size_t DroppedLinesNote(unsigned long count, const char* prefix, const char* lineEnd, char* note) {
  const text::ShortText number = text::DecimalText(count);
  static constexpr char start[] = "... ";
  static constexpr char rest[] = " log lines dropped";
  size_t length = 0;
  auto put = [&](const void* bytes, size_t size) {
    std::memcpy(note + length, bytes, size);
    length += size;
  };
  put(prefix, std::strlen(prefix));
  put(start, sizeof start - 1);
  put(number.bytes, number.length);
  put(rest, sizeof rest - 1);
  put(lineEnd, std::strlen(lineEnd));
  return length;
}

}  // namespace sys
