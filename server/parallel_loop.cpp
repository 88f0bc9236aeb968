// With --parallel: every connection on its own, many at once, in slots fixed at start.
// One thread waits on the listening sockets and every connection together and steps
// each connection through the rules of one served alone: the request line once its
// peer's name is known, the pause, one request read within the time-out, the answer and
// the orderly close. Nothing a client does or leaves undone holds another.
#include "server/parallel_loop.h"

#include <span>

#include "server/accepting.h"
#include "server/answer.h"
#include "server/connection.h"
#include "server/listening.h"
#include "server/peer_names.h"
#include "server/request_server.h"
#include "server/stop.h"
#include "system/clock.h"
#include "system/service_notify.h"

namespace server {

namespace {

constexpr int AcceptFailurePauseMs = 100;
// Without a wake the loop looks for lookup answers and the stop this often.
constexpr int WithoutWakeLimitMs = 50;

enum class Phase : uint8_t {
  Free,
  LookingUp,  // its peer's name is asked for; the request line waits for it
  Pausing,    // the pause before the request is read
  Waiting,    // for the request, within the time-out
  Draining,   // answered (or not): what the client still sends is read and dropped
};

// All zero when free, so that the table starts in zero pages that no mode touches
// before it serves in parallel. Place fills every field.
struct Slot {
  Phase phase = Phase::Free;
  int8_t worker = 0;   // the lookup that answers for its peer (-1: none); slots of one peer share it
  int16_t dropped = 0;  // bytes read and dropped while draining
  net::Socket socket{};
  int64_t acceptedAtMs = 0;
  int64_t endsAtMs = 0;  // of the phase: the lookup's bound, the pause, the time-out, the drain
  net::PeerAddress peer;
};
static_assert(static_cast<int>(Phase::Free) == 0);

Slot Slots[ParallelConnections];
int SlotsInUse = 0;
// Past the last slot in use every slot is free: the rounds look at the slots before it.
// New connections take the first free slot, so the slots in use stay near the front.
int SlotsEnd = 0;

std::span<Slot> UsedSlots() { return {Slots, static_cast<size_t>(SlotsEnd)}; }
// The lookups asked for and not yet answered or given up.
bool WorkerAsked[PeerLookupWorkers] = {};

bool Stopping = false;
// After the stop, the connections it took share one bound for their lookups.
int64_t StopLookupsEndAtMs = 0;
int64_t AcceptPausedUntilMs = 0;

// Everything the loop waits on: the listening sockets, its wake, then the connections
// whose clients it waits for.
constexpr int WakeIndex = MaxListening;
constexpr int FirstConnectionIndex = MaxListening + 1;
constexpr int MaxWaited = FirstConnectionIndex + ParallelConnections;
static_assert(MaxWaited <= net::MaxWaitEach);
net::Socket Waited[MaxWaited];
uint8_t Readable[MaxWaited];
int16_t SlotOfWaited[MaxWaited];
int WaitedCount = 0;

void WakeLoop() { net::RaiseWake(ParallelLoopWake); }

void Release(Slot& slot) {
  net::NetClose(slot.socket);
  slot.phase = Phase::Free;
  --SlotsInUse;
  while (SlotsEnd > 0 && Slots[SlotsEnd - 1].phase == Phase::Free) --SlotsEnd;
}

// ---- Phases ---------------------------------------------------------------------------

void BeginDrain(Slot& slot, int64_t now) {
  net::ShutdownSending(slot.socket);
  slot.phase = Phase::Draining;
  slot.dropped = 0;
  slot.endsAtMs = now + CloseDrainMs;
}

void EndLookup(Slot& slot, const text::ShortText& name, int64_t now) {
  WriteRequestLine(slot.peer, name);
  slot.worker = -1;
  slot.phase = Phase::Pausing;
  slot.endsAtMs = now + RequestPauseMs;
}

// A client that sends nothing is treated, after the time-out, as one that closed.
void ServeRequest(Slot& slot, int64_t now) {
  uint8_t received[ReceiveBufferSize];
  const int32_t count = net::Receive(slot.socket, received, sizeof received, 0);
  if (count > 0) SendAnswer(slot.socket, received, count);
  BeginDrain(slot, now);
}

bool LookupWanted(int worker) {
  for (const Slot& slot : UsedSlots())
    if (slot.phase == Phase::LookingUp && slot.worker == worker) return true;
  return false;
}

// A slot whose lookup has no worker yet: the cache, a lookup already asked for the same
// peer, or an idle worker. With every worker busy it asks again on the next round, until
// its bound.
void FindName(Slot& slot, int64_t now) {
  text::ShortText name;
  if (CachedPeerName(slot.peer, name)) return EndLookup(slot, name, now);
  for (const Slot& other : UsedSlots())
    if (other.phase == Phase::LookingUp && other.worker >= 0 && net::SamePeer(other.peer, slot.peer)) {
      slot.worker = other.worker;
      return;
    }
  const int worker = AskPeerLookup(slot.peer);
  if (worker < 0) return;
  slot.worker = static_cast<int8_t>(worker);
  WorkerAsked[worker] = true;
}

// Answers that came in go to every slot that waits for them; lookups nobody waits for
// any more are given up.
void CollectLookups(int64_t now) {
  for (int worker = 0; worker < PeerLookupWorkers; ++worker) {
    if (!WorkerAsked[worker]) continue;
    if (!LookupWanted(worker)) {
      GiveUpPeerLookup(worker);
      WorkerAsked[worker] = false;
      continue;
    }
    text::ShortText found;
    const LookupAnswer answer = TakePeerLookup(worker, found);
    if (answer == LookupAnswer::Pending) continue;
    WorkerAsked[worker] = false;
    bool named = false;
    text::ShortText name;
    for (Slot& slot : UsedSlots()) {
      if (slot.phase != Phase::LookingUp || slot.worker != worker) continue;
      if (!named) name = NameFromLookup(slot.peer, answer == LookupAnswer::Found, found);
      named = true;
      EndLookup(slot, name, now);
    }
  }
}

void Step(Slot& slot, bool readable, int64_t now) {
  switch (slot.phase) {
    case Phase::Free:
      return;
    case Phase::LookingUp:
      if (now >= slot.endsAtMs) return EndLookup(slot, net::AddressText(slot.peer), now);
      if (slot.worker < 0) FindName(slot, now);
      return;
    case Phase::Pausing:
      if (now < slot.endsAtMs) return;
      if (net::WaitReadable(slot.socket, 0) != 0) return ServeRequest(slot, now);
      // After the stop a client that has sent nothing by the end of its pause is closed.
      if (Stopping) return Release(slot);
      slot.phase = Phase::Waiting;
      slot.endsAtMs = now + ParallelReceiveTimeoutMs;
      return;
    case Phase::Waiting:
      // After the stop, a request that arrived since the wait is still answered.
      if (readable || (Stopping && net::WaitReadable(slot.socket, 0) != 0)) return ServeRequest(slot, now);
      if (Stopping) return Release(slot);
      if (now >= slot.endsAtMs) BeginDrain(slot, now);
      return;
    case Phase::Draining: {
      if (readable) {
        uint8_t dropped[512];
        const int32_t count = net::Receive(slot.socket, dropped, sizeof dropped, 0);
        // The client's end, its reset, or enough taken.
        if (count <= 0 || (slot.dropped += static_cast<int16_t>(count)) >= CloseDrainBytes) return Release(slot);
      }
      if (now >= slot.endsAtMs) Release(slot);
      return;
    }
  }
}

// ---- Room and accepts -----------------------------------------------------------------

Slot* FreeSlot() {
  if (SlotsInUse == ParallelConnections) return nullptr;
  for (Slot& slot : UsedSlots())
    if (slot.phase == Phase::Free) return &slot;
  return &Slots[SlotsEnd];
}

// With every slot taken, one is closed to make room: an answered one still draining, or
// else the one that has waited longest without sending. One whose name or pause is still
// under way is young and is not taken: the new client waits in the queue meanwhile.
Slot* RoomMade() {
  Slot* chosen = nullptr;
  for (Slot& slot : UsedSlots()) {
    if (slot.phase == Phase::Draining) {
      chosen = &slot;
      break;
    }
    if (slot.phase == Phase::Waiting && (chosen == nullptr || slot.acceptedAtMs < chosen->acceptedAtMs))
      chosen = &slot;
  }
  if (chosen == nullptr) return nullptr;
  Release(*chosen);
  return chosen;
}

bool HasRoom() {
  if (SlotsInUse < ParallelConnections) return true;
  for (const Slot& slot : UsedSlots())
    if (slot.phase == Phase::Draining || slot.phase == Phase::Waiting) return true;
  return false;
}

void Place(Slot& slot, const Connection& connection, int64_t now, int64_t lookupEndsAtMs) {
  ++SlotsInUse;
  if (&slot - Slots >= SlotsEnd) SlotsEnd = static_cast<int>(&slot - Slots) + 1;
  slot.phase = Phase::LookingUp;
  slot.worker = -1;
  slot.dropped = 0;
  slot.socket = connection.socket;
  slot.peer = connection.peer;
  slot.acceptedAtMs = now;
  slot.endsAtMs = lookupEndsAtMs;
  FindName(slot, now);
}

// The clients waiting on the listening sockets that were readable, taken in turns while
// there is room. A slot is freed only for a client that has been accepted.
void AcceptWaiting(uint32_t ready, int64_t now) {
  while (ready != 0 && HasRoom()) {
    const int listeningSlot = SlotToServe(ready);
    Connection next{net::InvalidSocket, {}};
    const char* lasting = nullptr;
    {
      std::lock_guard<sys::Lock> lock(ListeningLock);
      if (StopBegun) return;
      next = AcceptQueued(Listening[listeningSlot]);
      if (net::IsValidSocket(next.socket)) BusyFlag.store(true, std::memory_order_release);
      else lasting = net::LastingAcceptFailure();
    }
    if (!net::IsValidSocket(next.socket)) {
      NoteAcceptFailure(lasting);
      // A lasting failure (no descriptors left, say) must not spin the processor.
      if (lasting != nullptr) AcceptPausedUntilMs = now + AcceptFailurePauseMs;
      if (lasting != nullptr) return;
      // That queue is empty now, or its client left before the accept.
      ready &= ~(1U << listeningSlot);
      continue;
    }
    NoteAcceptSucceeded();
    Slot* slot = FreeSlot();
    if (slot == nullptr) slot = RoomMade();
    Place(*slot, next, now, now + PeerLookupBoundMs);
  }
}

// After the stop: the connections it took from the queues, as slots come free.
void TakeQueued(int64_t now) {
  while (Slot* slot = FreeSlot()) {
    Connection queued;
    if (TakeQueuedAtStop(&queued, 1) == 0) return;
    const int64_t ownBound = now + PeerLookupBoundMs;
    Place(*slot, queued, now, ownBound < StopLookupsEndAtMs ? ownBound : StopLookupsEndAtMs);
  }
}

// ---- The wait -------------------------------------------------------------------------

void AddWaited(net::Socket socket, int16_t slot) {
  Waited[WaitedCount] = socket;
  SlotOfWaited[WaitedCount] = slot;
  ++WaitedCount;
}

// What the next wait covers, and how long it may last (-1: without limit).
int32_t PrepareWait(int64_t now) {
  const bool accepting = !Stopping && now >= AcceptPausedUntilMs && HasRoom();
  WaitedCount = 0;
  for (int i = 0; i < MaxListening; ++i) AddWaited(accepting ? Listening[i] : net::InvalidSocket, -1);
  AddWaited(ParallelLoopWake.reader, -1);
  int64_t until = -1;
  for (int i = 0; i < SlotsEnd; ++i) {
    const Slot& slot = Slots[i];
    if (slot.phase == Phase::Free) continue;
    if (slot.phase == Phase::Waiting || slot.phase == Phase::Draining) AddWaited(slot.socket, static_cast<int16_t>(i));
    if (until < 0 || slot.endsAtMs < until) until = slot.endsAtMs;
  }
  if (!Stopping && !accepting && now < AcceptPausedUntilMs && (until < 0 || AcceptPausedUntilMs < until))
    until = AcceptPausedUntilMs;
  int32_t limit = until < 0 ? -1 : until <= now ? 0 : static_cast<int32_t>(until - now);
  // The watchdog's pings go on through the stop; attempts at a held port do not.
  const int32_t between = Stopping ? sys::notify::KeepAliveWaitMs() : WaitLimitMs();
  if (between >= 0 && (limit < 0 || between < limit)) limit = between;
  if (!net::IsValidSocket(ParallelLoopWake.reader) && (limit < 0 || limit > WithoutWakeLimitMs))
    limit = WithoutWakeLimitMs;
  return limit;
}

}  // namespace

void ServeInParallel() {
  if (net::IsValidSocket(ParallelLoopWake.reader)) PeerLookupAnswered = WakeLoop;
  int32_t waitLimitMs = 0;
  for (;;) {
    const int32_t ready = net::WaitEachReadable(Waited, WaitedCount, waitLimitMs, Readable);
    const int64_t now = sys::NowMs();
    if (ready > 0 && Readable[WakeIndex] != 0) net::ClearWake(ParallelLoopWake);
    {
      std::lock_guard<sys::Lock> lock(ListeningLock);
      if (StopBegun && !Stopping) {
        Stopping = true;
        StopLookupsEndAtMs = now + PeerLookupBoundMs;
      }
      if (!StopBegun && SlotsInUse == 0) BusyFlag.store(false, std::memory_order_release);
    }
    // Between rounds: the server loop is alive.
    sys::notify::KeepAlive();

    CollectLookups(now);
    for (int i = FirstConnectionIndex; i < WaitedCount && ready > 0; ++i)
      if (Readable[i] != 0) Step(Slots[SlotOfWaited[i]], true, now);
    for (Slot& slot : UsedSlots()) Step(slot, false, now);

    if (Stopping) {
      TakeQueued(now);
      if (SlotsInUse == 0 && !QueuedAtStopLeft()) break;
    } else {
      uint32_t listeningReady = 0;
      for (int i = 0; i < MaxListening && ready > 0; ++i)
        if (Readable[i] != 0) listeningReady |= 1U << i;
      AcceptWaiting(listeningReady, now);
      // An attempt at a held port; false once the stop has begun, which the next round sees.
      if (RetryWaitMs() == 0) RetryListening();
    }
    if (ready < 0 && !Stopping) sys::SleepMs(AcceptFailurePauseMs);  // a failed wait must not spin
    waitLimitMs = PrepareWait(sys::NowMs());
  }
  for (int worker = 0; worker < PeerLookupWorkers; ++worker)
    if (WorkerAsked[worker]) GiveUpPeerLookup(worker);
  CloseListeningAfterStop();
}

}  // namespace server
