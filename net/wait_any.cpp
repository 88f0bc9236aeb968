// The wait on a few sockets, as a mask, over the platform's wait on many.
#include "net/net.h"

namespace net {

uint32_t WaitAnyReadable(const Socket* sockets, int32_t count, int32_t timeoutMs) {
  if (count > MaxWaitSockets) count = MaxWaitSockets;
  uint8_t readable[MaxWaitSockets];
  if (WaitEachReadable(sockets, count, timeoutMs, readable) <= 0) return 0;
  uint32_t ready = 0;
  for (int32_t i = 0; i < count; ++i)
    if (readable[i] != 0) ready |= 1U << i;
  return ready;
}

}  // namespace net
