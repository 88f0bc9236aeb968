// Key input over the key decoder: the key wait and read with the ESC settling time.
#include "console/posix/key_input.h"

#include <cstring>

#include "console/posix/key_decoder.h"
#include "console/posix/tty.h"
#include "system/clock.h"

namespace console::posix {

namespace {

uint8_t inputBytes[64];
int inputCount = 0;
int64_t inputArrivalMs = 0;  // when the first byte still in inputBytes arrived
int64_t lastReadMs = 0;
bool inputEnded = false;

// A wait's outcome other than bytes as an event; Nothing for a time-out or the input's end.
ConsoleEvent EventOf(int waited) {
  ConsoleEvent event;
  if (waited == Continued) event.kind = EventKind::Continued;
  if (waited == OutputFlows) event.kind = EventKind::OutputFlows;
  if (waited == Resized) {
    event.kind = EventKind::Resized;
    ReadScreenSize(event.columns, event.rows);
  }
  return event;
}

}  // namespace

ConsoleEvent NextTerminalEvent() {
  for (;;) {
    if (inputCount == 0) {
      int got = WaitForInput(inputBytes, sizeof inputBytes, -1);
      if (ConsoleEvent event = EventOf(got); event.kind != EventKind::Nothing) return event;
      if (got == InputEnded) inputEnded = true;
      if (got <= 0) continue;
      inputCount = got;
      inputArrivalMs = lastReadMs = sys::NowMs();
    }
    int elapsed = inputEnded ? EscapeSettleMs : static_cast<int>(sys::NowMs() - inputArrivalMs);
    DecodedKey decoded = DecodeKey(inputBytes, inputCount, elapsed);
    if (decoded.status == KeyStatus::Partial) {
      int wait = EscapeSettleMs - elapsed;
      int room = static_cast<int>(sizeof inputBytes) - inputCount;
      if (room == 0) {  // a sequence longer than any key: drop it
        inputCount = 0;
        continue;
      }
      int got = WaitForInput(inputBytes + inputCount, room, wait > 0 ? wait : 0);
      // The bytes so far wait here, their time running.
      if (ConsoleEvent event = EventOf(got); event.kind != EventKind::Nothing) return event;
      if (got == InputEnded) inputEnded = true;
      if (got > 0) {
        inputCount += got;
        lastReadMs = sys::NowMs();
      }
      continue;
    }
    inputCount -= decoded.consumed;
    std::memmove(inputBytes, inputBytes + decoded.consumed, static_cast<size_t>(inputCount));
    // What is left came with the latest read at the earliest: an ESC among it gets its
    // full settling time from then on.
    if (inputCount > 0) inputArrivalMs = lastReadMs;
    if (IsKeyPress(decoded.key)) return ConsoleEvent{EventKind::KeyPress, decoded.key};
  }
}

}  // namespace console::posix
