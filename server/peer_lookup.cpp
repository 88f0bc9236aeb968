// Reverse lookup through the system resolver, on worker threads, so that the server waits
// only as long as it chooses: a lookup not answered in time is left to finish alone and
// its late answer dropped. At most LookupWorkers lookups are in flight; with every
// worker busy, a lookup fails at once instead of piling up threads. No address holds
// more than one: a question for a peer whose lookup is still in the resolver, given up
// or not, gets that lookup again, and a peer whose lookup failed or timed out is not
// asked of the resolver again for a minute. No source (an IPv6 /64) holds them all. The same on every platform: Windows'
// resolver, with its NetBIOS fallbacks, takes as long as POSIX ones.
#include "server/peer_lookup.h"

#include "net/socket_address.h"
#include "server/lookup_failures.h"
#include "system/clock.h"
#include "system/lock.h"
#include "system/reserved.h"
#include "system/thread.h"

namespace server {

namespace {

// Each worker keeps a thread (64 kB of stack, mostly never touched) once started.
constexpr int LookupWorkers = PeerLookupWorkers;

enum class SlotState : uint8_t {
  Idle,       // the worker waits for a question
  Asked,      // a question is there, not yet taken
  Running,    // the worker is in the resolver
  Answered,   // the answer waits for the server
  Abandoned,  // in the resolver, but the server gave up waiting: the answer will be dropped
};

struct LookupSlot {
  bool started = false;
  SlotState state = SlotState::Idle;
  net::PeerAddress peer;
  bool found = false;
  text::ShortText name;
};

sys::Lock SlotsLock;
sys::Condition SlotsChanged;
LookupSlot Slots[LookupWorkers];
// Written by the workers as their lookups fail, under SlotsLock; set aside at start
// (system/reserved.h), untouched until a lookup fails.
LookupFailures& Failures = *sys::ReserveZeroed<LookupFailures>(1);

bool SystemResolverLookup(const net::PeerAddress& address, text::ShortText& name) {
  sockaddr_storage peer;
  const int length = net::SocketAddressOf(address, 0, peer);
  char host[NI_MAXHOST];
  // NI_NAMEREQD: no name is no name, not the address text in its place.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), static_cast<socklen_t>(length), host, sizeof host,
                  nullptr, 0, NI_NAMEREQD) != 0)
    return false;
  name.Assign(host, strnlen(host, sizeof host));
  return true;
}

void Work(void* given) {
  LookupSlot& slot = *static_cast<LookupSlot*>(given);
  for (;;) {
    net::PeerAddress peer;
    {
      std::lock_guard<sys::Lock> lock(SlotsLock);
      while (slot.state != SlotState::Asked) SlotsChanged.Wait(SlotsLock);
      slot.state = SlotState::Running;
      peer = slot.peer;
    }
    text::ShortText name;
    const bool found = ResolverLookup(peer, name);
    std::lock_guard<sys::Lock> lock(SlotsLock);
    // No name, or the resolver's own time-out: not asked again for a while.
    if (!found) RememberLookupFailure(Failures, peer, sys::NowMs());
    if (slot.state == SlotState::Abandoned) {
      slot.state = SlotState::Idle;
    } else {
      slot.found = found;
      slot.name = name;
      slot.state = SlotState::Answered;
    }
    if (PeerLookupAnswered != nullptr) PeerLookupAnswered();
    SlotsChanged.NotifyAll();
  }
}

// An idle worker, started ones first; -1 when every worker is busy or none can be started.
int IdleWorker() {
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < LookupWorkers; ++i) {
      LookupSlot& slot = Slots[i];
      if (slot.state != SlotState::Idle || slot.started != (pass == 0)) continue;
      if (!slot.started && sys::StartThread(Work, &slot) != 0) return -1;
      slot.started = true;
      return i;
    }
  return -1;
}

// The lookup under way for the peer, given up or not, wanted again; -1 when there is none.
int LookupUnderWay(const net::PeerAddress& address) {
  for (int i = 0; i < LookupWorkers; ++i) {
    LookupSlot& slot = Slots[i];
    if (slot.state == SlotState::Idle || !net::SamePeer(slot.peer, address)) continue;
    if (slot.state == SlotState::Abandoned) slot.state = SlotState::Running;
    return i;
  }
  return -1;
}

// The lookups in the resolver, or about to be, for peers of the source.
int InResolverFrom(const net::PeerAddress& source) {
  int count = 0;
  for (const LookupSlot& slot : Slots)
    count += (slot.state == SlotState::Asked || slot.state == SlotState::Running || slot.state == SlotState::Abandoned) &&
             net::SamePeer(net::SourceOf(slot.peer), source);
  return count;
}

// The worker that answers a question for the peer: its lookup under way, an answer at
// once for a peer whose lookup failed lately, or a new lookup. -1 with every worker busy,
// and for a new lookup from a source that has all workers but one in the resolver: the
// many addresses of one IPv6 network leave a worker to everyone else.
int WorkerFor(const net::PeerAddress& address) {
  const int underWay = LookupUnderWay(address);
  if (underWay >= 0) return underWay;
  const bool failedLately = LookupFailedLately(Failures, address, sys::NowMs());
  if (!failedLately && InResolverFrom(net::SourceOf(address)) >= LookupWorkers - 1) return -1;
  const int worker = IdleWorker();
  if (worker < 0) return -1;
  LookupSlot& slot = Slots[worker];
  slot.peer = address;
  if (failedLately) {
    slot.found = false;
    slot.state = SlotState::Answered;
    // The asker's next wait ends at once, as for an answer from a worker.
    if (PeerLookupAnswered != nullptr) PeerLookupAnswered();
  } else {
    slot.state = SlotState::Asked;
    SlotsChanged.NotifyAll();
  }
  return worker;
}

// Not taken yet: the question is withdrawn. Taken: the worker drops its answer. An answer
// already there is dropped now.
void WithdrawOrAbandon(LookupSlot& slot) {
  if (slot.state == SlotState::Running) slot.state = SlotState::Abandoned;
  else if (slot.state == SlotState::Asked || slot.state == SlotState::Answered) slot.state = SlotState::Idle;
}

}  // namespace

ResolverLookupFunction ResolverLookup = SystemResolverLookup;
void (*PeerLookupAnswered)() = nullptr;

int AskPeerLookup(const net::PeerAddress& address) {
  std::lock_guard<sys::Lock> lock(SlotsLock);
  return WorkerFor(address);
}

bool PeerLookupFailedLately(const net::PeerAddress& address) {
  std::lock_guard<sys::Lock> lock(SlotsLock);
  return LookupFailedLately(Failures, address, sys::NowMs());
}

LookupAnswer TakePeerLookup(int worker, text::ShortText& name) {
  std::lock_guard<sys::Lock> lock(SlotsLock);
  LookupSlot& slot = Slots[worker];
  if (slot.state != SlotState::Answered) return LookupAnswer::Pending;
  slot.state = SlotState::Idle;
  if (!slot.found) return LookupAnswer::NotFound;
  name = slot.name;
  return LookupAnswer::Found;
}

void GiveUpPeerLookup(int worker) {
  std::lock_guard<sys::Lock> lock(SlotsLock);
  WithdrawOrAbandon(Slots[worker]);
}

bool PlatformPeerLookup(const net::PeerAddress& address, int32_t waitMs, text::ShortText& name) {
  const int64_t giveUpAt = sys::NowMs() + waitMs;
  std::lock_guard<sys::Lock> lock(SlotsLock);
  const int worker = WorkerFor(address);
  if (worker < 0) return false;
  LookupSlot& slot = Slots[worker];
  while (slot.state == SlotState::Asked || slot.state == SlotState::Running)
    if (!SlotsChanged.WaitUntil(SlotsLock, giveUpAt)) break;
  if (slot.state == SlotState::Answered) {
    slot.state = SlotState::Idle;
    if (slot.found) name = slot.name;
    return slot.found;
  }
  WithdrawOrAbandon(slot);
  return false;
}

}  // namespace server
