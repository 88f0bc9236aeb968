// Windows ends a process without signals: nothing runs before.
#include "system/signals.h"

namespace sys::signals {

void RunBeforeEndingSignals(void (*)()) {}
void TakeEndingSignals() {}
void TakeNoEndingSignals() {}
void IgnoreBrokenPipes() {}

}  // namespace sys::signals
