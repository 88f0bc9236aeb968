// The binding that shows nothing: the model alone, for tests and measurements.
#include "console/console_binding.h"
#include "system/clock.h"

namespace console {

namespace {

// Bells, damage and scroll records stay in the model for a test to look at.
void PresentNothing(Screen&) {}

ConsoleEvent NoEventEver() { sys::WaitForever(); }
void NothingToApply(const ConsoleEvent&) {}
void NothingToPutBack() {}

constexpr ConsoleBinding memoryBinding{PresentNothing, nullptr, nullptr, NoEventEver, NothingToApply, NothingToPutBack, true};

}  // namespace

const ConsoleBinding& MemoryBinding() { return memoryBinding; }

}  // namespace console
