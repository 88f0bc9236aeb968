/*
 * Sorts out the first command line argument: option, help request, or anything else. TakeOptions
 * has to run first, since the other checks look at argument 1 alone. Their argumentCount leaves
 * out the program's name, while argc includes it.
 */
#include "server/arguments.h"

#include <cstring>

#include "server/platform_texts.h"
#include "server/server_state.h"

namespace server {

namespace {

// ASCII letters alike in either case, as Windows compares its switches.
bool SameIgnoringCase(const char* left, const char* right) {
  for (;; ++left, ++right) {
    const char a = *left >= 'A' && *left <= 'Z' ? static_cast<char>(*left - 'A' + 'a') : *left;
    const char b = *right >= 'A' && *right <= 'Z' ? static_cast<char>(*right - 'A' + 'a') : *right;
    if (a != b) return false;
    if (a == '\0') return true;
  }
}

// Without the first test, an empty argument would count as a switch where SwitchMark is NUL.
bool IsSwitch(const char* argument) { return SwitchMark != '\0' && argument[0] == SwitchMark; }

bool IsHelpArgument(const char* argument) {
  for (int i = 0; i < HelpArgumentCount; ++i) {
    const char* help = HelpArguments[i];
    if (IsSwitch(help) ? SameIgnoringCase(argument, help) : std::strcmp(argument, help) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsUnknownSwitch(int argumentCount, char** arguments) {
  return argumentCount >= 1 && IsSwitch(arguments[1]) && !IsHelpArgument(arguments[1]);
}

bool AsksForHelp(int argumentCount, char** arguments) {
  return argumentCount >= 1 && (IsHelpArgument(arguments[1]) || IsUnknownSwitch(argumentCount, arguments));
}

// Takes one leading option at most: {name, --parallel, 8080} with argc 3 becomes {name, 8080} with
// argc 2.
void TakeOptions(int& argc, char**& argv) {
  Command.servingInParallel = false;
  if (argc < 2 || std::strcmp(argv[1], "--parallel") != 0) return;
  Command.servingInParallel = true;
  // The program's name moves up into the option's place.
  argv[1] = argv[0];
  ++argv;
  --argc;
}

}  // namespace server
