// The names the connections wait for. Each worker answers for one peer at a time, and
// every connection of that peer waits for the same answer.
#include "server/slot_names.h"

#include "server/peer_lookup.h"
#include "server/peer_names.h"
#include "server/server_state.h"

namespace server {

namespace {

struct Worker {
  bool asked = false;  // asked for, not yet answered or given up
  int waiting = 0;  // connections that wait for its answer
  net::PeerAddress peer;
};
Worker Workers[PeerLookupWorkers];
int Unasked = 0;  // connections whose name waits for an idle worker
constexpr uint8_t WaitsForWorker = 0xFF;  // as a slot's lookup

bool WantsName(const Slot& slot) { return slot.state.phase != Phase::Free && !slot.state.named; }

// False while every worker is busy.
bool Ask(Slot& slot, int index, OnNameCame came) {
  text::ShortText name;
  if (CachedPeerName(slot.peer, name)) {
    came(index, name);
    return true;
  }
  for (int worker = 0; worker < PeerLookupWorkers; ++worker)
    if (Workers[worker].asked && net::SamePeer(Workers[worker].peer, slot.peer)) {
      slot.lookup = static_cast<uint8_t>(worker + 1);
      ++Workers[worker].waiting;
      return true;
    }
  const int worker = AskPeerLookup(slot.peer);
  if (worker < 0) return false;
  Workers[worker] = {true, 1, slot.peer};
  slot.lookup = static_cast<uint8_t>(worker + 1);
  return true;
}

void AskAgain(OnNameCame came) {
  for (int i = 0; i < Loop.slotsEnd && Unasked > 0; ++i) {
    Slot& slot = Slots[i];
    if (!WantsName(slot) || slot.lookup != WaitsForWorker) continue;
    slot.lookup = 0;
    --Unasked;
    if (Ask(slot, i, came)) continue;
    slot.lookup = WaitsForWorker;
    ++Unasked;
    return;
  }
}

}  // namespace

void AskSlotName(int index, bool orAddress, OnNameCame came) {
  Slot& slot = Slots[index];
  slot.lookup = 0;
  if (Ask(slot, index, came)) return;
  if (orAddress) return came(index, net::AddressText(slot.peer));
  // Counted until it is asked or stops waiting.
  slot.lookup = WaitsForWorker;
  ++Unasked;
}

void DropSlotLookup(Slot& slot) {
  if (slot.lookup == WaitsForWorker) --Unasked;
  else if (slot.lookup != 0) --Workers[slot.lookup - 1].waiting;
  slot.lookup = 0;
}

void CollectSlotNames(OnNameCame came) {
  bool freed = false;
  for (int worker = 0; worker < PeerLookupWorkers; ++worker) {
    Worker& asked = Workers[worker];
    if (!asked.asked) continue;
    if (asked.waiting <= 0) {
      GiveUpPeerLookup(worker);
      asked = {};
      freed = true;
      continue;
    }
    text::ShortText found;
    const LookupAnswer answer = TakePeerLookup(worker, found);
    if (answer == LookupAnswer::Pending) continue;
    const text::ShortText name = NameFromLookup(asked.peer, answer == LookupAnswer::Found, found);
    asked = {};
    freed = true;
    for (int i = 0; i < Loop.slotsEnd; ++i) {
      if (Slots[i].lookup != worker + 1) continue;
      Slots[i].lookup = 0;
      if (WantsName(Slots[i])) came(i, name);
    }
  }
  if (freed || Unasked > 0) AskAgain(came);
}

void GiveUpSlotLookups() {
  for (int worker = 0; worker < PeerLookupWorkers; ++worker)
    if (Workers[worker].asked) GiveUpPeerLookup(worker);
}

}  // namespace server
