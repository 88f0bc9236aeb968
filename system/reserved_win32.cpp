// Storage set aside over Win32: committed pages, which Windows gives zeroed and counts in
// the working set only once touched, the last one inaccessible.
#include <windows.h>

#include <cstdint>

#include "system/reserved.h"

namespace sys {

void* ReservePages(size_t bytes) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  const size_t usable = (bytes + page - 1) / page * page;
  void* mapped = VirtualAlloc(nullptr, usable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapped == nullptr) {
    static const char message[] = "relmark: no memory for the program's tables\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
    ExitProcess(1);
  }
  uint8_t* start = static_cast<uint8_t*>(mapped);
  DWORD previous = 0;
  VirtualProtect(start + usable, page, PAGE_NOACCESS, &previous);
  return start;
}

}  // namespace sys
