// Storage set aside over POSIX: one private anonymous mapping per table, its last page
// made inaccessible.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "system/reserved.h"

namespace sys {

void* ReservePages(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t usable = (bytes + page - 1) / page * page;
  void* mapped = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    static const char message[] = "relmark: no memory for the program's tables\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
  }
  uint8_t* start = static_cast<uint8_t*>(mapped);
  mprotect(start + usable, page, PROT_NONE);
  // Touched a page at a time: a huge page would make a whole table resident with its first byte.
  madvise(start, usable, MADV_NOHUGEPAGE);
  return start;
}

}  // namespace sys
