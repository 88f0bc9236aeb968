// Numbers as a service manager writes them into the environment: decimal digits alone.
#pragma once

#include <cstdint>

namespace text {

// The value of a text of 1 to 15 decimal digits, with no sign, blank or anything else;
// -1 for every other text and for nullptr.
int64_t PlainNumber(const char* digits);

}  // namespace text
