// Standard output and error as the line writer's sinks: WriteFile from its own thread,
// which waits as long as a pipe nobody reads does (Windows has no write that gives up).
#include <windows.h>

#include "system/line_writer.h"

namespace sys {

namespace {

long WriteHandle(void* context, const char* bytes, size_t count) {
  const HANDLE output = GetStdHandle(static_cast<DWORD>(reinterpret_cast<intptr_t>(context)));
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return -1;
  DWORD written = 0;
  if (WriteFile(output, bytes, static_cast<DWORD>(count), &written, nullptr) == FALSE) return -1;
  return static_cast<long>(written);
}

}  // namespace

// The handle as the process has it at the time of each write.
LineSink StandardOutputSink() {
  return {WriteHandle, reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(STD_OUTPUT_HANDLE)))};
}
LineSink StandardErrorSink() {
  return {WriteHandle, reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(STD_ERROR_HANDLE)))};
}

// Looked up at each write; a pipe's handle has no write that gives up, so there is no
// write at once.
void PrepareStandardSinks() {}

}  // namespace sys
