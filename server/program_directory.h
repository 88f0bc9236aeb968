// The directory that holds the program, where the reply file and the manual page lie.
#pragma once

#include <cstddef>

#include "text/short_text.h"

namespace server {

// Room for the longest path Linux gives (PATH_MAX, 4096 with its NUL); Win32's are shorter.
constexpr size_t ProgramPathRoom = 4096;

// The program's whole path into `path`; the length of its directory with the last
// separator (0 without a separator), or -1 when the path is unknown. The separator is
// looked for in the whole path, so a long path never yields a parent directory.
long ProgramDirectoryLength(char (&path)[ProgramPathRoom]);
// The directory that holds the program, with its last separator; empty when the path
// is unknown, has no separator, or the directory is longer than 255 characters.
text::ShortText ProgramDirectory();

}  // namespace server
