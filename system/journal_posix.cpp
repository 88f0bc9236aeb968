// The journal's stream on POSIX: JOURNAL_STREAM against fstat of descriptors 1 and 2.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "system/journal.h"

namespace sys::journal {

namespace {

// Begin matches each descriptor's device and inode against JOURNAL_STREAM and keeps the answers
// here; the getters read them without a lock, and both give false until it has run.
bool OutputIsJournal = false;
bool ErrorIsJournal = false;

bool IsStream(const char* variable, int descriptor) {
  struct stat status {};
  // A failed fstat, as on a closed descriptor, counts as no journal.
  return variable != nullptr && fstat(descriptor, &status) == 0 &&
         NamesFile(variable, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino));
}

}  // namespace

void Begin() {
  const char* stream = getenv("JOURNAL_STREAM");
  // Checked separately, since either descriptor may be redirected alone.
  OutputIsJournal = IsStream(stream, STDOUT_FILENO);
  ErrorIsJournal = IsStream(stream, STDERR_FILENO);
}

bool TakesStandardOutput() { return OutputIsJournal; }
bool TakesStandardError() { return ErrorIsJournal; }

}  // namespace sys::journal
