#include "server/arguments.h"

#include <cstring>

#include "server/platform_texts.h"

namespace server {

bool AsksForHelp(int argumentCount, char** arguments) {
  if (argumentCount < 1) return false;
  for (int i = 0; i < HelpArgumentCount; ++i)
    if (std::strcmp(arguments[1], HelpArguments[i]) == 0) return true;
  return false;
}

}  // namespace server
