// The file services the reply file needs, one implementation file per platform: the
// program's own path, and one existing file opened for reading only, read in order;
// for a privileged program, whether a path could have been chosen by another user.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys::files {

using FileHandle = intptr_t;
constexpr FileHandle NoFile = -1;

// The character between directories in the platform's paths.
char DirectorySeparator();
// The running program's whole path into `buffer` (zero-ended); its length, or 0 when
// it is unknown or does not fit in `capacity` - 1 characters (LastError says why).
size_t ProgramPath(char* buffer, size_t capacity);
// Read access only, others may read and write it meanwhile, never created; NoFile when
// it cannot be opened. On POSIX the open never blocks and only a regular file is taken:
// for anything else (a FIFO, a device, a directory) ErrorText(LastError()) is "not a
// regular file".
FileHandle OpenForReading(const char* path);
// Bytes read (> 0), 0 at the end, < 0 on failure.
int ReadBytes(FileHandle file, uint8_t* buffer, int size);
void CloseFile(FileHandle file);
// The error of this thread's last call here that failed, as the platform numbers it;
// its text, and whether it means that no such file is there.
int LastError();
const char* ErrorText(int error);
bool IsMissing(int error);
// Whether it means that another program holds the file open without sharing it (an
// antivirus scan, a backup): a matter of moments, worth another try.
bool IsSharingViolation(int error);
// The platform's error for a path longer than may be used.
int NameTooLongError();

// `path` held, open for reading (ReadBytes takes it as it is), when it, every directory
// on the way to it and every link it goes through can be changed by no user but root and
// `user`: each belongs to one of them and no other may write it (a sticky directory's
// entries excepted, which only their owners may replace). The walk opens each of them
// without following links and checks what it opened, so what is held is what was
// checked, whatever another user renames or plants meanwhile. Only a regular file is
// held: anything else is refused without being opened for reading (a FIFO's open would
// wait for a writer). NoFile when not held: with the reason, naming what is at fault, in
// `why` when it may not be trusted; with `why` empty and LastError set when it cannot be
// had (IsMissing: there is nothing to read). On Win32 the file is opened as
// OpenForReading opens it: Windows has no root to keep apart.
FileHandle HoldIfTrusted(const char* path, uint32_t user, char* why, size_t capacity);

}  // namespace sys::files
