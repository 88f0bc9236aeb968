// The file services the reply file needs, one implementation file per platform: the
// program's own path, and one existing file opened for reading only, read in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys::files {

using FileHandle = intptr_t;
constexpr FileHandle NoFile = -1;

// The character between directories in the platform's paths.
char DirectorySeparator();
// The running program's whole path into `buffer` (zero-ended); its length, or 0 when
// it is unknown or does not fit in `capacity` - 1 characters.
size_t ProgramPath(char* buffer, size_t capacity);
// Read access only, others may read and write it meanwhile, never created; NoFile when
// it cannot be opened.
FileHandle OpenForReading(const char* path);
// Bytes read (> 0), 0 at the end, < 0 on failure.
int ReadBytes(FileHandle file, uint8_t* buffer, int size);
void CloseFile(FileHandle file);

}  // namespace sys::files
