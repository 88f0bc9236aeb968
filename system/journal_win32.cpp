// Windows has no journal: lines carry no level.
#include "system/journal.h"

namespace sys::journal {

void Begin() {}
bool TakesStandardOutput() { return false; }
bool TakesStandardError() { return false; }

}  // namespace sys::journal
