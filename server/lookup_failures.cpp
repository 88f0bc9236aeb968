/*
 * Keeps failed lookups in a fixed table ordered by expiry time alone, without a lock of its own:
 * peer_lookup.cpp calls in with SlotsLock held.
 */
#include "server/lookup_failures.h"

namespace server {

void RememberLookupFailure(LookupFailures& failures, const net::PeerAddress& peer, int64_t nowMs) {
  LookupFailure* chosen = &failures.entries[0];
  for (LookupFailure& entry : failures.entries) {
    const bool expired = entry.forgottenAtMs <= nowMs;
    if (!expired && net::SamePeer(entry.peer, peer)) {
      chosen = &entry;
      break;
    }
    // The smallest time wins, so empty entries go first, then expired ones: at 5000, 0 is taken
    // before 4000, and 4000 before 61000.
    if (entry.forgottenAtMs < chosen->forgottenAtMs) chosen = &entry;
  }
  chosen->peer = peer;
  chosen->forgottenAtMs = nowMs + LookupFailureMemoryMs;
}

bool LookupFailedLately(const LookupFailures& failures, const net::PeerAddress& peer, int64_t nowMs) {
  for (const LookupFailure& entry : failures.entries)
    if (entry.forgottenAtMs > nowMs && net::SamePeer(entry.peer, peer)) return true;
  return false;
}

}  // namespace server
