// Terminal input bytes to PC key codes. A pure function of the bytes seen so far and
// the time since the first of them arrived, so a lone ESC is decided deterministically.
#pragma once

#include <cstdint>

#include "console/console_binding.h"

namespace console::posix {

// After this long without the rest of a sequence, what arrived is settled.
constexpr int EscapeSettleMs = 50;

enum class KeyStatus {
  Complete,  // `consumed` bytes give `key` (no key press for a sequence with no key)
  Partial,   // more bytes may follow: wait and call again
};

struct DecodedKey {
  KeyStatus status = KeyStatus::Partial;
  int consumed = 0;
  Key key;
};

// Decodes the first key in bytes[0..count). Never consumes nothing when count > 0 and
// the status is Complete.
DecodedKey DecodeKey(const uint8_t* bytes, int count, int elapsedMs);

}  // namespace console::posix
