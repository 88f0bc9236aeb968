// The binding that shows nothing: the model alone, for tests and measurements.
#include "console/console_binding.h"
#include "system/clock.h"

namespace console {

namespace {

// Bells, damage and scroll records stay in the model for a test to look at.
void PresentNothing(Screen&) {}

Key NoKeyEver() { sys::WaitForever(); }
void NothingToPutBack() {}

constexpr ConsoleBinding memoryBinding{PresentNothing, nullptr, nullptr, NoKeyEver, NothingToPutBack, true};

}  // namespace

const ConsoleBinding& MemoryBinding() { return memoryBinding; }

}  // namespace console
