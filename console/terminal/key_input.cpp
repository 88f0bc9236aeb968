// Key input over the key decoder: poll and read with the ESC settling time.
#include "console/terminal/key_input.h"

#include <cstring>

#include "system/clock.h"
#include "console/terminal/key_decoder.h"
#include "console/terminal/tty.h"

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
      if (inputEnded || !InputIsTerminal()) sys::WaitForever();
      int got = ReadInput(inputBytes, sizeof inputBytes, -1);
      if (got < 0) {
        inputEnded = true;
        continue;
      }
      inputCount = got;
      inputArrivalMs = lastReadMs = sys::NowMs();
    }
    int elapsed = inputEnded ? EscapeSettleMs : static_cast<int>(sys::NowMs() - inputArrivalMs);
    DecodedKey key = DecodeKey(inputBytes, inputCount, elapsed);
    if (key.status == KeyStatus::Partial) {
      int wait = EscapeSettleMs - elapsed;
      int room = static_cast<int>(sizeof inputBytes) - inputCount;
      if (room == 0) {  // a sequence longer than any key: drop it
        inputCount = 0;
        continue;
      }
      int got = ReadInput(inputBytes + inputCount, room, wait > 0 ? wait : 0);
      if (got < 0) inputEnded = true;
      if (got > 0) {
        inputCount += got;
        lastReadMs = sys::NowMs();
      }
      continue;
    }
    inputCount -= key.consumed;
    std::memmove(inputBytes, inputBytes + key.consumed, static_cast<size_t>(inputCount));
    // What is left came with the latest read at the earliest: an ESC among it gets its
    // full settling time from then on.
    if (inputCount > 0) inputArrivalMs = lastReadMs;
    if (key.codeCount == 0) continue;
    return Key{key.codes[0], key.codeCount == 2 ? key.codes[1] : uint8_t{0}};
  }
}

}  // namespace console::terminal
