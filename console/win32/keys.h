// Which Win32 console key events are key presses, and the codes they give. Kept free of
// the platform's headers so the rules are tested on every build.
#pragma once

#include <cstdint>

#include "console/console_binding.h"

namespace console::win32 {

// The fields of a console key event as the platform reports them.
struct KeyEventFields {
  bool keyDown = true;
  uint16_t repeatCount = 1;
  uint16_t virtualKey = 0;
  uint16_t scanCode = 0;
  uint8_t character = 0;  // in the console's input code page; 0 for a key without one
  uint32_t controlKeys = 0;
};

// The control-key state bits of a key event (the values the platform documents).
constexpr uint32_t RightAltPressed = 0x0001;
constexpr uint32_t LeftAltPressed = 0x0002;
constexpr uint32_t RightCtrlPressed = 0x0004;
constexpr uint32_t LeftCtrlPressed = 0x0008;
constexpr uint32_t ShiftPressed = 0x0010;
constexpr uint32_t EnhancedKey = 0x0100;  // a grey key, not one of the numeric pad

// Virtual-key codes the rules look at.
constexpr uint16_t AltKey = 0x12;

// `count` presses of `key`; 0 when the event is no key press at all.
struct KeyPresses {
  Key key;
  int count = 0;
};

// The keyboard's code page decides whether 0xE0 is a letter (866) or the mark of a grey
// key without a character (every other code page).
KeyPresses TranslateKeyEvent(const KeyEventFields& event, bool keyboardCodePageIs866);

}  // namespace console::win32
