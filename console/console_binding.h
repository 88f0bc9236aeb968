// Where the console's cells are shown and its keys come from. console.cpp keeps the
// rules over the cell model and calls its binding at the end of every statement; each
// binding (a terminal, headless lines, memory alone, the Win32 console) lives in a file
// of its own, and the build picks the platform's start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/screen.h"

namespace console {

// One key press as the platform gives it.
struct Key {
  uint8_t character = 0;  // 0: a key without a character; then scanCode is the code
  uint8_t scanCode = 0;
};

struct ConsoleBinding {
  // Brings what is shown up to the model: bells, then the model's recorded scrolls in
  // order, then its damaged cells, then cursor visibility and position. Clears the
  // model's damage and scroll records. A binding that cannot scroll a rectangle treats
  // each recorded scroll as damage of its whole window.
  void (*present)(Screen& screen);
  // The bytes of one write statement, as given, and the line end of ConsoleWriteLine:
  // headless output is made of these; the other bindings ignore them.
  void (*written)(const uint8_t* bytes, size_t count);
  void (*lineEnded)();
  // Waits for the next key press. A binding without keys waits for ever.
  Key (*nextKey)();
  // Puts the platform back as it was found: input modes, colours, cursor.
  void (*release)();
};

// What the platform reports at start-up.
struct ConsoleFacts {
  int columns = 80;
  int rows = 25;
  uint8_t attribute = 0x07;  // the attribute of the cell under the cursor
  bool showsScreen = true;   // false when headless
};

// The platform's binding for this process (one definition per platform, picked by the
// build). Fills in what it can read of `facts`; console.cpp limits the size.
const ConsoleBinding& StartPlatformBinding(ConsoleFacts& facts);

// Shows nothing and has no keys: for tests and measurements over the model alone.
const ConsoleBinding& MemoryBinding();

}  // namespace console
