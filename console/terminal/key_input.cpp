// Key input over the key decoder: the key wait and read with the ESC settling time.
#include "console/terminal/key_input.h"

#include <cstring>

#include "console/terminal/key_decoder.h"
#include "console/terminal/tty.h"
#include "system/clock.h"

namespace console::terminal {

namespace {

uint8_t inputBytes[64];
int inputCount = 0;
int64_t inputArrivalMs = 0;  // when the first byte still in inputBytes arrived
int64_t lastReadMs = 0;
bool inputEnded = false;

}  // namespace

Key NextTerminalKey() {
  for (;;) {
    if (inputCount == 0) {
      int got = WaitForInput(inputBytes, sizeof inputBytes, -1);
      if (got == EventDue) return Key{};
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
      if (got == EventDue) return Key{};  // the bytes so far wait here, their time running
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
    if (IsKeyPress(decoded.key)) return decoded.key;
  }
}

}  // namespace console::terminal
