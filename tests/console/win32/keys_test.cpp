// Win32 console key events as key presses: which events are none, which keys give 0 and
// their scan code, the 0xE0 rule of the keyboard code page, Alt and numeric-pad entry.
#include "console/win32/keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace console::win32 {
namespace {

// Windows virtual-key codes for keys that have no character literal to stand for them. Letter and
// digit keys need no constant, because their virtual-key code equals the ASCII code of the capital
// letter or digit, so the cases pass 'X' or '1' directly.
constexpr uint16_t UpArrow = 0x26, F1 = 0x70, Minus = 0xBD, Shift = 0x10, Control = 0x11, CapsLock = 0x14;
constexpr uint16_t NumPad1 = 0x61, End = 0x23;

// Leaves keyDown and repeatCount at the defaults of KeyEventFields, so every case that expects one
// press also relies on those defaults meaning a single key going down.
KeyEventFields Down(uint16_t virtualKey, uint16_t scanCode, uint8_t character, uint32_t controlKeys = 0) {
  KeyEventFields event;
  event.virtualKey = virtualKey;
  event.scanCode = scanCode;
  event.character = character;
  event.controlKeys = controlKeys;
  return event;
}

// Works on a copy and changes only keyDown, so a release carries the same codes as the press it
// wraps.
KeyEventFields Released(KeyEventFields event) {
  event.keyDown = false;
  return event;
}

struct KeyCase {
  const char* what;
  KeyEventFields event;
  bool codePage866;
  int count;  // 0: no key press
  // When this is 0, scanCode identifies the key and is compared; otherwise scanCode is not
  // compared and the table simply writes 0 there.
  uint8_t character;
  uint8_t scanCode;
};

class KeyEventTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyEventTest, GivesTheCodesOfAKeyPress) {
  const KeyCase& c = GetParam();
  KeyPresses presses = TranslateKeyEvent(c.event, c.codePage866);
  // A wrong count ends the case here, before the key is read.
  ASSERT_EQ(presses.count, c.count) << c.what;
  if (c.count == 0) return;
  EXPECT_EQ(presses.key.character, c.character) << c.what;
  // "minus" sends scan code 0x0C but lists 0: its character is 45, so the scan code is left out of
  // the comparison.
  if (c.character == 0) {
    EXPECT_EQ(presses.key.scanCode, c.scanCode) << c.what;
  }
}

// Neighbouring cases differ in one condition to pin down a rule. Alt with X drops the 'x' and
// gives 0 with scan code 0x2D, which is 45, while Alt with 1 keeps '1'. Byte 0xE0 gives way to the
// scan code for the enhanced Up key, but stays a character when codePage866 is true.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEventTest,
    ::testing::Values(
        KeyCase{"Alt-X: 0 then 45", Down('X', 0x2D, 'x', LeftAltPressed), false, 1, 0, 45},
        KeyCase{"right Alt-X alone is Alt too", Down('X', 0x2D, 'x', RightAltPressed), false, 1, 0, 45},
        KeyCase{"Alt-Shift-X", Down('X', 0x2D, 'X', LeftAltPressed | ShiftPressed), false, 1, 0, 45},
        KeyCase{"minus: 45 at once", Down(Minus, 0x0C, '-'), false, 1, '-', 0},
        KeyCase{"Alt with a digit keeps its character", Down('1', 0x02, '1', LeftAltPressed), false, 1, '1', 0},
        KeyCase{"AltGr (Ctrl and Alt) with a letter is a character",
                Down('Q', 0x10, '@', RightAltPressed | LeftCtrlPressed), false, 1, '@', 0},
        KeyCase{"Ctrl-A", Down('A', 0x1E, 0x01, LeftCtrlPressed), false, 1, 0x01, 0},
        KeyCase{"Enter", Down(0x0D, 0x1C, 0x0D), false, 1, 0x0D, 0},
        KeyCase{"F1", Down(F1, 0x3B, 0), false, 1, 0, 0x3B},
        KeyCase{"grey Up", Down(UpArrow, 0x48, 0, EnhancedKey), false, 1, 0, 0x48},
        KeyCase{"Alt with grey End", Down(End, 0x4F, 0, LeftAltPressed | EnhancedKey), false, 1, 0, 0x4F},
        KeyCase{"0xE0 marks a grey key", Down(UpArrow, 0x48, 0xE0, EnhancedKey), false, 1, 0, 0x48},
        KeyCase{"0xE0 is a letter in code page 866", Down('P', 0x19, 0xE0), true, 1, 0xE0, 0},
        KeyCase{"a character above 0x7F", Down(0xDE, 0x28, 0x84), false, 1, 0x84, 0},
        KeyCase{"held key: the repeats are presses", [] {
                  // One event can stand for several presses: the count follows repeatCount while
                  // the key is given once.
                  KeyEventFields e = Down('A', 0x1E, 'a');
                  e.repeatCount = 3;
                  return e;
                }(), false, 3, 'a', 0},
        KeyCase{"repeat count 0 is one press", [] {
                  KeyEventFields e = Down('A', 0x1E, 'a');
                  e.repeatCount = 0;
                  return e;
                }(), false, 1, 'a', 0},
        KeyCase{"key release", Released(Down('A', 0x1E, 'a')), false, 0, 0, 0},
        KeyCase{"release of minus", Released(Down(Minus, 0x0C, '-')), false, 0, 0, 0},
        KeyCase{"Shift alone", Down(Shift, 0x2A, 0, ShiftPressed), false, 0, 0, 0},
        KeyCase{"Ctrl alone", Down(Control, 0x1D, 0, LeftCtrlPressed), false, 0, 0, 0},
        KeyCase{"Alt alone", Down(AltKey, 0x38, 0, LeftAltPressed), false, 0, 0, 0},
        KeyCase{"Caps Lock", Down(CapsLock, 0x3A, 0), false, 0, 0, 0},
        KeyCase{"numeric-pad digit under Alt", Down(NumPad1, 0x4F, 0, LeftAltPressed), false, 0, 0, 0},
        KeyCase{"Alt released with the character it composed", Released(Down(AltKey, 0x38, 0x82)), false, 1, 0x82, 0},
        KeyCase{"Alt released with nothing composed", Released(Down(AltKey, 0x38, 0)), false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a case name, so "Alt-X: 0 then
      // 45" becomes "Alt_X__0_then_45". Names must also be unique, so two descriptions may not
      // differ in punctuation alone.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace console::win32
