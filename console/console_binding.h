// Where the console's cells are shown and its keys come from. console.cpp applies each
// operation to the cell model and calls its binding at the end of every operation; each
// binding (a terminal, headless lines, memory alone, the Win32 console) lives in a file
// of its own, and the platform's folder picks one (pick_binding).
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/screen.h"

namespace console {

// One key press from the decoder or the platform to ReadKeyChar: a character code, or
// 0 and the key's scan code. Neither is no key press.
struct Key {
  uint8_t character = 0;
  uint8_t scanCode = 0;
};
constexpr bool IsKeyPress(Key key) { return key.character != 0 || key.scanCode != 0; }

// What the key wait hands back: a key press, or something that happened to the platform's
// console that the console's loop applies (under its lock) and then presents.
enum class EventKind {
  Nothing,      // the wait ended with nothing to act on
  KeyPress,     // `key`
  Resized,      // the screen is `columns` x `rows` now
  Continued,    // stopped and continued, or back in the foreground: modes and screen afresh
  OutputFlows,  // output that waited can go now
};
struct ConsoleEvent {
  EventKind kind = EventKind::Nothing;
  Key key;
  int columns = 0;
  int rows = 0;
};

struct ConsoleBinding {
  // Brings what is shown up to the model: bells, then the model's recorded scrolls in
  // order, then its damaged cells, then cursor visibility and position. Clears the
  // model's damage and scroll records. Runs under the console's lock and never waits
  // for output that is not taken at once.
  void (*present)(Screen& screen);
  // The bytes of one write operation, as given, and the line end of ConsoleWriteLine:
  // headless output is made of these; null where only the cells are shown.
  void (*written)(const uint8_t* bytes, size_t count);
  void (*lineEnded)();
  // Waits for the next key press or console event. A binding without keys waits for
  // ever.
  ConsoleEvent (*nextEvent)();
  // Acts on an event other than a key press: a new size, modes entered again, output
  // that waited sent. Runs under the console's lock; what is shown is presented after it.
  void (*apply)(const ConsoleEvent& event);
  // Puts the platform back as it was found: input modes, colours, cursor. Takes no
  // lock: it runs without the console's, or from a forced end whatever is held; it
  // never waits long.
  void (*release)();
  // Whether present replays the model's scrolls (a console that moves rectangles
  // itself); without it, the model turns every scroll into damage of its window.
  bool replaysScrolls;
};

// What the platform reports at start-up.
struct ConsoleFacts {
  int columns = 80;
  int rows = 25;
  uint8_t attribute = 0x07;  // the attribute of the cell under the cursor
  bool showsScreen = true;   // false when headless
};

// Before root is given up: what the platform's binding must open with root's rights.
void PreparePlatformOutput();
// Picks the platform's binding for this process and starts it (one definition per
// platform, in its folder's pick_binding). Fills in what it can read of `facts`;
// console.cpp limits the size.
const ConsoleBinding& PickPlatformBinding(ConsoleFacts& facts);

// Shows nothing and has no keys: for tests and measurements over the model alone. Its
// scroll records stay in the model for a test to look at.
const ConsoleBinding& MemoryBinding();

}  // namespace console
