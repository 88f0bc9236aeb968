// The connection table: free slots kept on a stack, so that taking one costs the same
// however many are in use, and room made fairly, from the source that holds the most.
#include "server/slots.h"

#include "server/server_state.h"
#include "system/reserved.h"

namespace server {

namespace {

// Slots given back, taken again last in, first out; the ones past Loop.slotsEnd are free too.
// Room for every slot, set aside at start (system/reserved.h), as PeerCounts below.
int32_t* const FreeStack = sys::ReserveZeroed<int32_t>(ParallelConnections);
int FreeCount = 0;

// The sockets each source holds, counted when room is made: open addressing over twice the
// slots, its entries marked by the count's round so that none needs clearing.
struct PeerCount {
  uint32_t round;
  int32_t slot;  // the source's candidate so far
  int32_t count;
};
constexpr int PeerCountEntries = 2 * ParallelConnections;
PeerCount* const PeerCounts = sys::ReserveZeroed<PeerCount>(PeerCountEntries);
uint32_t CountRound = 0;

uint32_t PeerHash(const net::PeerAddress& peer) {
  uint32_t hash = 2166136261U ^ static_cast<uint32_t>(peer.family);
  for (uint8_t byte : peer.bytes) hash = (hash ^ byte) * 16777619U;
  return (hash ^ peer.zone) * 16777619U;
}

// Of two sockets of one source, the one to close first: an answered one, then the oldest.
bool ClosesBefore(const Slot& a, const Slot& b) {
  const bool drainingA = a.state.phase == Phase::Draining, drainingB = b.state.phase == Phase::Draining;
  if (drainingA != drainingB) return drainingA;
  return a.acceptedAtMs < b.acceptedAtMs;
}

}  // namespace

void SizeSlots(bool parallel, int64_t descriptorLimit) {
  Loop.slotCapacity = 1;
  if (!parallel) return;
  Loop.slotCapacity = ParallelConnections;
  if (descriptorLimit >= 0 && descriptorLimit - DescriptorsBesideConnections < Loop.slotCapacity)
    Loop.slotCapacity = descriptorLimit - DescriptorsBesideConnections < 1
                       ? 1
                       : static_cast<int>(descriptorLimit - DescriptorsBesideConnections);
}

int TakeFreeSlot() {
  if (Loop.slotsInUse + Loop.slotsClosed >= Loop.slotCapacity) return -1;
  if (FreeCount > 0) return FreeStack[--FreeCount];
  return Loop.slotsEnd < Loop.slotCapacity ? Loop.slotsEnd++ : -1;
}

void GiveBackSlot(int index) { FreeStack[FreeCount++] = index; }

int OldestClosedSlot() {
  if (Loop.slotsClosed == 0) return -1;
  int oldest = -1;
  for (int i = 0; i < Loop.slotsEnd; ++i)
    if (Slots[i].state.phase == Phase::Closed && (oldest < 0 || Slots[i].acceptedAtMs < Slots[oldest].acceptedAtMs))
      oldest = i;
  return oldest;
}

int RoomCandidate() {
  ++CountRound;
  int chosen = -1, chosenCount = 0;
  for (int i = 0; i < Loop.slotsEnd; ++i) {
    const Slot& slot = Slots[i];
    // Young ones, and ones whose request has come, are left alone: the new client waits.
    const Phase phase = slot.state.phase;
    if (phase != Phase::Waiting && phase != Phase::Draining) continue;
    const net::PeerAddress source = net::SourceOf(slot.peer);
    uint32_t at = PeerHash(source) % PeerCountEntries;
    while (PeerCounts[at].round == CountRound && !net::SamePeer(net::SourceOf(Slots[PeerCounts[at].slot].peer), source))
      at = (at + 1) % PeerCountEntries;
    PeerCount& entry = PeerCounts[at];
    if (entry.round != CountRound) entry = {CountRound, i, 0};
    ++entry.count;
    if (ClosesBefore(slot, Slots[entry.slot])) entry.slot = i;
    if (entry.count > chosenCount || (entry.count == chosenCount && ClosesBefore(Slots[entry.slot], Slots[chosen]))) {
      chosen = entry.slot;
      chosenCount = entry.count;
    }
  }
  return chosen;
}

}  // namespace server
