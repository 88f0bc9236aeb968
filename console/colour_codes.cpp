// The colour-code writer: plain runs go out with one ConsoleWrite each, codes become
// colour changes in between.
#include "console/colour_codes.h"

#include "console/console.h"

namespace console {

namespace {

constexpr uint8_t Bar = '|';

// Emptying the buffer here lets the caller go on collecting the next run in it.
void WritePending(text::ShortText& pending) {
  if (pending.Empty()) return;
  ConsoleWrite(pending);
  pending.length = 0;
}

// Takes 0 to 31: 4 sets foreground 4, 20 sets background 4 (20 - 16), and 0 resets both, so no
// code selects foreground 0.
void ApplyColourCode(int value) {
  if (value == 0) {
    SetBackground(0);
    SetForeground(7);
  } else if (value < 16) {
    SetForeground(static_cast<uint8_t>(value));
  } else {
    SetBackground(static_cast<uint8_t>(value - 16));
  }
}

}  // namespace

void WritePiped(const text::ShortText& source) {
  const int n = source.Length();
  if (n == 0) return;
  // Local, so raw mode ends with the call, while colours set here stay in force for later writes.
  bool raw = false;
  text::ShortText pending;
  int i = 1;
  while (i <= n) {
    uint8_t character = source.At(i);
    // A bar needs two characters after it: with n = 5, one at 3 can start a code, one at 4 is
    // plain text.
    if (character != Bar || i + 2 > n) {
      pending += static_cast<char>(character);
      ++i;
      continue;
    }
    uint8_t first = source.At(i + 1);
    uint8_t second = source.At(i + 2);
    text::NumberResult number = text::TextToNumber(text::ShortText(source.bytes + i, 2));
    if (number.errorPosition == 0) {
      int value = number.value & 0xFF;
      if (value <= 31 && !raw) {
        // The collected run must go out before the colour changes, or it would appear in the new
        // colour.
        WritePending(pending);
        ApplyColourCode(value);
        i += 3;
      } else {
        pending += '|';  // the pair follows as ordinary characters
        ++i;
      }
    } else if (first == 0x0F && second == 0x0E) {
      raw = false;
      i += 3;
    } else if (first == 0x0E && second == 0x0F) {
      raw = true;
      i += 3;
    } else if (first == 'c' && second == 'r' && !raw) {
      WritePending(pending);
      ConsoleWriteLine();
      i += 3;
    } else {
      // Only the bar is consumed, so in "||04" the second bar still starts a colour code.
      pending += '|';
      ++i;
    }
  }
  WritePending(pending);
}

void WritePipedLine(const text::ShortText& source) {
  WritePiped(source);
  ConsoleWriteLine();
}

uint8_t VisibleLength(const text::ShortText& source) {
  uint8_t count = source.length;
  for (int i = 1; i <= source.Length(); ++i)
    if (source.At(i) == Bar) count = static_cast<uint8_t>(count - 3);
  return count;
}

text::ShortText CenterPiped(const text::ShortText& source) {
  // "|04Hi" shows 2 characters and gets 39 blanks; from 80 shown characters on, none are added.
  int blanks = CenterColumn - VisibleLength(source) / 2;
  text::ShortText centred;
  for (int i = 0; i < blanks; ++i) centred += ' ';
  centred += source;
  return centred;
}

}  // namespace console
