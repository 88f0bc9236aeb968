// The running program's own path on Linux.
#include <unistd.h>

#include "server/reply_file.h"

namespace server {

text::ShortText ProgramPath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return {};
  return text::ShortText(path, static_cast<size_t>(length));  // cut to its first 255
}

}  // namespace server
