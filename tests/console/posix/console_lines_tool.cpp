// Writes numbered lines through the console (headless when standard output is no
// terminal), says so on standard error, waits for one byte on standard input and then
// writes one line more: a test can let standard output fill up meanwhile.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console.h"

int main(int argc, char** argv) {
  console::BindConsole();
  int count = argc > 1 ? std::atoi(argv[1]) : 0;
  for (int number = 1; number <= count; ++number)
    console::ConsoleWriteLine(text::ShortText("line " + std::to_string(number)));
  static const char written[] = "written\n";
  ssize_t ignored = write(STDERR_FILENO, written, sizeof written - 1);
  char byte;
  ignored = read(STDIN_FILENO, &byte, 1);
  (void)ignored;
  console::ConsoleWriteLine("after");
  console::ReleaseConsole();
  return 0;
}
