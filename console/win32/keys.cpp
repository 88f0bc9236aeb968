// Key events of the Win32 console as character and scan codes.
#include "console/win32/keys.h"

namespace console::win32 {

namespace {

// Shift, Ctrl, Alt, the lock keys and the Windows keys only change other keys.
bool IsModifierKey(uint16_t virtualKey) {
  switch (virtualKey) {
    case 0x10: case 0x11: case 0x12:        // Shift, Ctrl, Alt
    case 0x14: case 0x90: case 0x91:        // Caps Lock, Num Lock, Scroll Lock
    case 0x5B: case 0x5C:                   // left and right Windows keys
    case 0xA0: case 0xA1: case 0xA2:        // left and right Shift, left Ctrl
    case 0xA3: case 0xA4: case 0xA5:        // right Ctrl, left and right Alt
      return true;
    default:
      return false;
  }
}

bool IsNumericPadKey(const KeyEventFields& event) {
  if (event.controlKeys & EnhancedKey) return false;
  uint16_t scan = event.scanCode & 0xFF;
  return (scan >= 0x47 && scan <= 0x49) || (scan >= 0x4B && scan <= 0x4D) || (scan >= 0x4F && scan <= 0x53);
}

}  // namespace

KeyPresses TranslateKeyEvent(const KeyEventFields& event, bool keyboardCodePageIs866) {
  const bool alt = (event.controlKeys & (LeftAltPressed | RightAltPressed)) != 0;
  const bool ctrl = (event.controlKeys & (LeftCtrlPressed | RightCtrlPressed)) != 0;
  const uint8_t scan = static_cast<uint8_t>(event.scanCode & 0xFF);
  KeyPresses presses;
  presses.count = event.repeatCount > 1 ? event.repeatCount : 1;

  // A character typed as Alt and numeric-pad digits arrives with the release of Alt.
  if (!event.keyDown) {
    if (event.virtualKey == AltKey && event.character != 0) {
      presses.key = Key{event.character, scan};
      presses.count = 1;
      return presses;
    }
    return KeyPresses{};
  }
  if (IsModifierKey(event.virtualKey)) return KeyPresses{};
  // The digits of an Alt and numeric-pad character are not keys of their own.
  if (alt && !ctrl && event.character == 0 && IsNumericPadKey(event)) return KeyPresses{};

  // Ctrl with Alt is AltGr on many layouts: its letters are characters.
  const bool altLetter = alt && !ctrl && event.virtualKey >= 'A' && event.virtualKey <= 'Z';
  const bool greyKeyMark = event.character == 0xE0 && !keyboardCodePageIs866;
  if (altLetter || event.character == 0 || greyKeyMark)
    presses.key = Key{0, scan};
  else
    presses.key = Key{event.character, scan};
  return presses;
}

}  // namespace console::win32
