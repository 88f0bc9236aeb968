/*
 * Finds the program's directory by scanning its path backwards for the last separator, then offers
 * it as a short text.
 */
#include "server/program_directory.h"

#include "system/files.h"

namespace server {

long ProgramDirectoryLength(char (&path)[ProgramPathRoom]) {
  size_t length = sys::files::ProgramPath(path, sizeof path);
  if (length == 0) return -1;
  const char separator = sys::files::DirectorySeparator();
  // i is one past the character tested, so "/opt/a" gives 5, the separator included.
  for (size_t i = length; i > 0; --i)
    if (path[i - 1] == separator) return static_cast<long>(i);
  return 0;
}

text::ShortText ProgramDirectory() {
  char path[ProgramPathRoom];
  long length = ProgramDirectoryLength(path);
  if (length <= 0 || length > text::MaxTextLength) return {};
  return text::ShortText(path, static_cast<size_t>(length));
}

}  // namespace server
