// The key decoder fed as the console's reader feeds it: bytes arrive in chunks with
// time between them, held in the reader's 64-byte buffer. Every decision must be
// sound, a settled escape must always be decided, and the stream must run out.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/posix/key_decoder.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr int BufferSize = 64;  // the console's input buffer

struct Chunk {
  int64_t arrivalMs;
  std::vector<uint8_t> bytes;
};

bool Same(const console::posix::DecodedKey& a, const console::posix::DecodedKey& b) {
  return a.status == b.status && a.consumed == b.consumed && a.key.character == b.key.character &&
         a.key.scanCode == b.key.scanCode;
}

void CheckKey(const console::posix::DecodedKey& key, const uint8_t* bytes, int count, int elapsedMs) {
  if (key.status == console::posix::KeyStatus::Partial) {
    // Only an escape start waits, and only until it is settled.
    FUZZ_CHECK(bytes[0] == 0x1B);
    FUZZ_CHECK(elapsedMs < console::posix::EscapeSettleMs);
    return;
  }
  FUZZ_CHECK(key.consumed >= 1 && key.consumed <= count);
  // The reader hands a scan code out only after a character code of 0: a key with both
  // would lose its scan code.
  FUZZ_CHECK(key.key.character == 0 || key.key.scanCode == 0);
  // Time only settles what is still open; a key decided early is the same key later.
  if (elapsedMs < console::posix::EscapeSettleMs)
    FUZZ_CHECK(Same(key, console::posix::DecodeKey(bytes, count, console::posix::EscapeSettleMs + elapsedMs)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<Chunk> chunks;
  int64_t clock = 0;
  while (input.remaining_bytes() > 0) {
    clock += input.ConsumeIntegralInRange<int>(0, 120);
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 80));
    if (!bytes.empty()) chunks.push_back({clock, std::move(bytes)});
  }

  uint8_t buffer[BufferSize];
  int count = 0;
  size_t next = 0;       // the next chunk to arrive
  size_t nextByte = 0;   // bytes of it already taken
  int64_t now = 0, firstArrivalMs = 0;
  auto takeArrived = [&] {
    const Chunk& chunk = chunks[next];
    size_t taken = std::min(chunk.bytes.size() - nextByte, static_cast<size_t>(BufferSize - count));
    std::memcpy(buffer + count, chunk.bytes.data() + nextByte, taken);
    count += static_cast<int>(taken);
    nextByte += taken;
    if (nextByte == chunk.bytes.size()) {
      ++next;
      nextByte = 0;
    }
  };

  // Each round consumes a byte, takes new bytes or lets time settle the buffer, so the
  // rounds are bounded by the input; more means the reader would spin.
  long rounds = 0;
  const long roundLimit = 4 * static_cast<long>(size) + 16;
  for (;;) {
    FUZZ_CHECK(++rounds <= roundLimit);
    if (count == 0) {
      if (next == chunks.size()) break;
      if (now < chunks[next].arrivalMs) now = chunks[next].arrivalMs;
      takeArrived();
      firstArrivalMs = now;
    }
    const int elapsed = static_cast<int>(now - firstArrivalMs);
    const console::posix::DecodedKey key = console::posix::DecodeKey(buffer, count, elapsed);
    CheckKey(key, buffer, count, elapsed);
    if (key.status == console::posix::KeyStatus::Partial) {
      const int64_t settleMs = firstArrivalMs + console::posix::EscapeSettleMs;
      if (count == BufferSize) {
        count = 0;  // a sequence longer than any key is dropped, as the reader does
      } else if (next < chunks.size() && chunks[next].arrivalMs <= settleMs) {
        if (now < chunks[next].arrivalMs) now = chunks[next].arrivalMs;
        takeArrived();
      } else {
        now = settleMs;  // the wait runs out
      }
      continue;
    }
    count -= key.consumed;
    std::memmove(buffer, buffer + key.consumed, static_cast<size_t>(count));
  }
  return 0;
}
