// The watchdog's pacing and the status text: the same on every platform.
#include "system/service_notify.h"
#include "text/plain_number.h"

namespace sys::notify {

int64_t WatchdogIntervalMs(const char* watchdogUsec, const char* watchdogPid, int64_t ownPid) {
  if (watchdogPid != nullptr && text::PlainNumber(watchdogPid) != ownPid) return 0;
  const int64_t microseconds = text::PlainNumber(watchdogUsec);
  if (microseconds <= 0) return 0;
  // Below a millisecond the clock cannot pace it; a ping at every chance is the best there is.
  return microseconds < 1000 ? 1 : microseconds / 1000;
}

// Between connections a ping goes out once a quarter interval has passed, so that a
// connection of the longest kind begun just before that still ends within the interval.
bool PingDue(const Watchdog& watchdog, int64_t nowMs) {
  return watchdog.intervalMs > 0 && nowMs - watchdog.lastPingMs >= watchdog.intervalMs / 4;
}

int32_t WaitBeforePingMs(const Watchdog& watchdog, int64_t nowMs) {
  if (watchdog.intervalMs <= 0) return -1;
  const int64_t left = watchdog.lastPingMs + watchdog.intervalMs / 2 - nowMs;
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

namespace {

text::ShortText StatusNote;

}  // namespace

void AddStatusNote(const text::ShortText& note) { StatusNote = note; }

text::ShortText StatusMessage(const text::ShortText& status) {
  const text::ShortText whole = StatusNote.Empty() ? status : status + "; " + StatusNote;
  text::ShortText message("STATUS=");
  for (int position = 1; position <= whole.Length(); ++position) {
    const uint8_t character = whole.At(position);
    message += character < 0x20 || character == 0x7F ? '?' : static_cast<char>(character);
  }
  return message;
}

}  // namespace sys::notify
