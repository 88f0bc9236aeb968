// Escape sequences of common terminals (CSI, SS3, the Linux console's ESC [ [) and
// ESC-prefixed Alt keys, mapped to the scan codes a PC keyboard gives.
#include "console/posix/key_decoder.h"

namespace console::posix {

namespace {

constexpr uint8_t Esc = 0x1B;

// Alt+letter scan codes, 'a' to 'z'.
constexpr uint8_t AltLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

DecodedKey Character(int consumed, uint8_t code) {
  DecodedKey key;
  key.status = KeyStatus::Complete;
  key.consumed = consumed;
  key.key.character = code;
  return key;
}

DecodedKey Extended(int consumed, uint8_t scan) {
  DecodedKey key;
  key.status = KeyStatus::Complete;
  key.consumed = consumed;
  key.key.scanCode = scan;
  return key;
}

DecodedKey Partial() { return DecodedKey{}; }

int AltScan(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return AltLetterScan[byte - 'a'];
  if (byte >= 'A' && byte <= 'Z') return AltLetterScan[byte - 'A'];
  if (byte >= '1' && byte <= '9') return 0x78 + (byte - '1');
  if (byte == '0') return 0x81;
  if (byte == '-') return 0x82;
  if (byte == '=') return 0x83;
  return 0;
}

// Cursor-block keys named by a final letter (CSI and SS3 forms).
int LetterScan(uint8_t final, bool control) {
  switch (final) {
    case 'A': return control ? 0x8D : 0x48;
    case 'B': return control ? 0x91 : 0x50;
    case 'C': return control ? 0x74 : 0x4D;
    case 'D': return control ? 0x73 : 0x4B;
    case 'H': return control ? 0x77 : 0x47;
    case 'F': return control ? 0x75 : 0x4F;
    case 'P': return 0x3B;
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    default: return 0;
  }
}

// Keys of the form CSI number ~.
int TildeScan(int number, bool control) {
  switch (number) {
    case 1: case 7: return control ? 0x77 : 0x47;
    case 2: return 0x52;
    case 3: return 0x53;
    case 4: case 8: return control ? 0x75 : 0x4F;
    case 5: return control ? 0x84 : 0x49;
    case 6: return control ? 0x76 : 0x51;
    case 11: case 12: case 13: case 14: case 15: return 0x3B + (number - 11);
    case 17: case 18: case 19: case 20: case 21: return 0x40 + (number - 17);
    case 23: return 0x85;
    case 24: return 0x86;
    default: return 0;
  }
}

// bytes[0..1] are ESC '['. Parameters, intermediates, then one final byte.
DecodedKey DecodeCsi(const uint8_t* bytes, int count, bool settled) {
  if (count >= 3 && bytes[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (count < 4) return settled ? Extended(3, 0) : Partial();
    uint8_t final = bytes[3];
    return Extended(4, final >= 'A' && final <= 'E' ? 0x3B + (final - 'A') : 0);
  }
  int parameters[2] = {0, 0};
  int parameterCount = 0;
  bool seenDigit = false;
  for (int i = 2; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (byte >= '0' && byte <= '9') {
      if (parameterCount < 2 && parameters[parameterCount] < 10000)
        parameters[parameterCount] = parameters[parameterCount] * 10 + (byte - '0');
      seenDigit = true;
    } else if (byte == ';') {
      ++parameterCount;
      seenDigit = false;
    } else if (byte >= 0x20 && byte <= 0x3F) {
      // other parameter or intermediate bytes: part of a sequence we do not know
    } else if (byte >= 0x40 && byte <= 0x7E) {
      if (seenDigit && parameterCount < 2) ++parameterCount;
      int modifier = parameterCount >= 2 ? parameters[1] : 1;
      bool control = modifier >= 1 && ((modifier - 1) & 4) != 0;
      int scan = byte == '~' ? TildeScan(parameters[0], control) : LetterScan(byte, control);
      return Extended(i + 1, static_cast<uint8_t>(scan));
    } else {
      // Not a sequence byte at all: the sequence is broken; drop what came before it.
      return Extended(i, 0);
    }
  }
  return settled ? Extended(count, 0) : Partial();
}

}  // namespace

DecodedKey DecodeKey(const uint8_t* bytes, int count, int elapsedMs) {
  if (count <= 0) return Partial();
  uint8_t first = bytes[0];
  if (first == 0x00) return Extended(1, 0x03);  // Ctrl+@, as a PC keyboard gives it
  if (first != Esc) return Character(1, first == 0x7F ? 0x08 : first);

  bool settled = elapsedMs >= EscapeSettleMs;
  if (count == 1) return settled ? Character(1, Esc) : Partial();

  uint8_t second = bytes[1];
  if (second == '[') return DecodeCsi(bytes, count, settled);
  if (second == 'O') {
    if (count < 3) return settled ? Extended(2, AltLetterScan['o' - 'a']) : Partial();
    return Extended(3, static_cast<uint8_t>(LetterScan(bytes[2], false)));
  }
  if (int scan = AltScan(second)) return Extended(2, static_cast<uint8_t>(scan));
  // ESC followed by something that is no Alt key: the Escape key, then that byte.
  return Character(1, Esc);
}

}  // namespace console::posix
