// Plain decimal numbers from zero-ended texts.
#include "text/plain_number.h"

namespace text {

int64_t PlainNumber(const char* digits) {
  if (digits == nullptr || *digits == '\0') return -1;
  int64_t value = 0;
  int count = 0;
  for (const char* at = digits; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9' || ++count > 15) return -1;
    value = value * 10 + (*at - '0');
  }
  return value;
}

}  // namespace text
