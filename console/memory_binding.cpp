// The binding that shows nothing: the model alone, for tests and measurements.
#include "system/clock.h"
#include "console/console_binding.h"

namespace console {

namespace {

// Bells, damage and scroll records stay in the model for a test to look at.
void PresentNothing(Screen&) {}

void Ignore(const uint8_t*, size_t) {}
void IgnoreLineEnd() {}
Key NoKeyEver() { sys::WaitForever(); }
void NothingToPutBack() {}

constexpr ConsoleBinding memoryBinding{PresentNothing, Ignore, IgnoreLineEnd, NoKeyEver, NothingToPutBack};

}  // namespace

const ConsoleBinding& MemoryBinding() { return memoryBinding; }

}  // namespace console
