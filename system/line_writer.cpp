// The bounded line queue and its thread: the same on every platform.
#include "system/line_writer.h"

#include <cstring>

#include "system/clock.h"
#include "text/short_text.h"

namespace sys {

namespace {

void Enqueue(LineWriter& writer, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) writer.queue[(writer.first + writer.queued + i) % LineQueueRoom] = bytes[i];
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

}  // namespace

int StartWriting(LineWriter& writer) {
  std::lock_guard<Lock> held(writer.lock);
  if (writer.started) return 0;
  const int error = StartThread(WriteQueue, &writer);
  writer.started = error == 0;
  return error;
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
  Enqueue(writer, note, noteLength);
  Enqueue(writer, line, length);
  writer.dropped = 0;
  writer.changed.NotifyAll();
}

void DrainLines(LineWriter& writer, int waitMs) {
  const int64_t giveUpAt = NowMs() + waitMs;
  std::lock_guard<Lock> held(writer.lock);
  if (!writer.started) return;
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
