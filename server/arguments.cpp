/*
 * Reads the command line: TakeOptions runs first, so that AsksForHelp and later readers find the
 * port or the help request at argument 1.
 */
#include "server/arguments.h"

#include <cstring>

#include "server/platform_texts.h"

namespace server {

bool ServingInParallel = false;

bool AsksForHelp(int argumentCount, char** arguments) {
  // The count leaves out the program's name, so 1 means arguments[1] is there.
  if (argumentCount < 1) return false;
  for (int i = 0; i < HelpArgumentCount; ++i)
    if (std::strcmp(arguments[1], HelpArguments[i]) == 0) return true;
  return false;
}

void TakeOptions(int& argc, char**& argv) {
  ServingInParallel = false;
  if (argc < 2 || std::strcmp(argv[1], "--parallel") != 0) return;
  ServingInParallel = true;
  // The program's name moves up into the option's place.
  argv[1] = argv[0];
  ++argv;
  --argc;
}

}  // namespace server
