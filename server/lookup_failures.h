// The addresses whose reverse lookup failed or timed out lately, each for a minute: their
// next connections are logged by address at once instead of asking a resolver that will
// hang again. A fixed table, all zero until its first entry.
#pragma once

#include <cstdint>

#include "net/net.h"

namespace server {

constexpr int LookupFailureMemoryMs = 60000;
constexpr int LookupFailuresKept = 128;

struct LookupFailure {
  net::PeerAddress peer;
  int64_t forgottenAtMs = 0;  // 0: an empty entry
};

struct LookupFailures {
  LookupFailure entries[LookupFailuresKept];
};

// Remembered until now + LookupFailureMemoryMs; a full table gives up the entry forgotten
// soonest.
void RememberLookupFailure(LookupFailures& failures, const net::PeerAddress& peer, int64_t nowMs);
bool LookupFailedLately(const LookupFailures& failures, const net::PeerAddress& peer, int64_t nowMs);

}  // namespace server
