// The request server's loop, for both ways of serving. One thread waits on the listening
// sockets (IPv4 and, where the host has it, IPv6 on the same port, or the sockets a
// service manager passed), its wake and every connection at once, and steps each
// connection through the rules of connection_machine.h. One at a time it has one slot
// and takes the next client once the last is closed; with --parallel it has many and
// makes room when every one is taken. Between rounds it tries a family whose port was
// held again, and tells the watchdog it is alive.
#include "server/request_loop.h"

#include "server/accepting.h"
#include "server/connection.h"
#include "server/connection_steps.h"
#include "server/first_steps.h"
#include "server/listening.h"
#include "server/log_line.h"
#include "server/request_bounds.h"
#include "server/server_state.h"
#include "server/slot_names.h"
#include "server/stop.h"
#include "system/clock.h"
#include "system/reserved.h"
#include "system/service_notify.h"
#include "system/signals.h"

namespace server {

namespace {

constexpr int AcceptFailurePauseMs = 100;
// Without a wake the loop looks for lookup answers and the stop this often.
constexpr int WithoutWakeLimitMs = 50;
// The wait's keys: the connections' slots, then the listening sockets, then the wake.
constexpr uint32_t FirstListeningKey = ParallelConnections;
constexpr uint32_t WakeKey = FirstListeningKey + MaxListening;
static_assert(WakeKey < static_cast<uint32_t>(net::WaitSetCapacity));
constexpr int ReportedEach = 1024;

int64_t AcceptPausedUntilMs = 0;
// Every connection was in its pause when room was looked for: no accept until one changes.
bool WithoutRoom = false;
uint64_t WithoutRoomAt = 0;

// The listening sockets in the wait, and whether each is armed to be reported.
net::Socket ListeningWaited[MaxListening];
bool ListeningAdded[MaxListening] = {};
bool ListeningArmed[MaxListening] = {};
// What one wait reported, set aside at start (system/reserved.h).
uint32_t* const Reported = sys::ReserveZeroed<uint32_t>(ReportedEach);

void WakeLoop() { net::RaiseWake(Shared.loopWake); }

// ---- Accepts --------------------------------------------------------------------------

bool Accepting(int64_t now) {
  if (WithoutRoom && Loop.phaseChanges == WithoutRoomAt) return false;
  WithoutRoom = false;
  return !Loop.stopping && now >= AcceptPausedUntilMs &&
         (Command.servingInParallel || Loop.slotsInUse + Loop.slotsClosed < Loop.slotCapacity);
}

// The clients waiting on the listening sockets that were reported, taken in turns while
// there is room. When accept finds no descriptor left, room is made once, then it pauses.
void AcceptWaiting(uint32_t ready, int64_t now) {
  bool roomMade = false;
  while (ready != 0 && Accepting(now)) {
    // A client is accepted only when there is room for it: it waits in the queue meanwhile.
    if (!HasRoom()) {
      WithoutRoom = true;
      WithoutRoomAt = Loop.phaseChanges;
      return;
    }
    const size_t listeningSlot = SlotToServe(ready);
    Connection next{net::InvalidSocket, {}};
    const char* lasting = nullptr;
    {
      std::lock_guard<sys::Lock> lock(Shared.lock);
      if (Shared.stopBegun) return;
      next = AcceptQueued(Shared.listening[listeningSlot]);
      if (net::IsValidSocket(next.socket)) Shared.connectionsToFinish.store(true, std::memory_order_release);
      else lasting = net::LastingAcceptFailure();
    }
    if (!net::IsValidSocket(next.socket)) {
      // That queue is empty now, or its client left before the accept. Without a
      // descriptor, accept fails even when no client waits: then nothing is wanting.
      if (lasting == nullptr || net::WaitReadable(Shared.listening[listeningSlot], 0) == 0) {
        ready &= ~(1U << listeningSlot);
        continue;
      }
      NoteAcceptFailure(lasting);
      if (!Command.servingInParallel || roomMade || !MakeRoom()) AcceptPausedUntilMs = now + AcceptFailurePauseMs;
      else roomMade = true;
      continue;
    }
    // A lasting failure that needed room made goes on: its line is not written again.
    if (!roomMade) NoteAcceptSucceeded();
    roomMade = false;
    const int index = SlotForNew();
    if (index < 0) {
      net::NetClose(next.socket);
      continue;
    }
    Place(index, next, now + PeerLookupBoundMs, false);
  }
}

// The connections the stop took share one bound for their names, from the first one.
int64_t StopLookupsEndAtMs = -1;

// After the stop: the connections it took from the queues, as slots come free.
void TakeQueued(int64_t now) {
  for (;;) {
    const bool full = Loop.slotsInUse + Loop.slotsClosed >= Loop.slotCapacity;
    if (full && (!Command.servingInParallel || Loop.slotsClosed == 0)) return;
    Connection queued;
    if (TakeQueuedAtStop(&queued, 1) == 0) return;
    if (StopLookupsEndAtMs < 0) StopLookupsEndAtMs = now + PeerLookupBoundMs;
    const int index = SlotForNew();
    if (index < 0) return (void)net::NetClose(queued.socket);
    Place(index, queued, StopLookupsEndAtMs, true);
  }
}

// ---- The wait -------------------------------------------------------------------------

// New listening sockets (a family's port free at last) into the wait; each one armed
// while clients can be taken. One at a time they are also disarmed while none can be
// (where the few are polled, at no cost), so that the rounds of a connection wait on
// less; in parallel a socket is disarmed only by being reported.
void WaitOnListening(int64_t now) {
  const bool taking = Accepting(now);
  for (size_t i = 0; i < MaxListening; ++i) {
    const uint32_t key = FirstListeningKey + static_cast<uint32_t>(i);
    if (!ListeningAdded[i] && net::IsValidSocket(Shared.listening[i]) && net::WaitSetAdd(key, Shared.listening[i])) {
      ListeningWaited[i] = Shared.listening[i];
      ListeningAdded[i] = ListeningArmed[i] = true;
    }
    if (!ListeningAdded[i] || ListeningArmed[i] == taking) continue;
    if (taking) {
      net::WaitSetRearm(key, ListeningWaited[i]);
      ListeningArmed[i] = true;
    } else if (!Command.servingInParallel) {
      net::WaitSetDisarm(key, ListeningWaited[i]);
      ListeningArmed[i] = false;
    }
  }
}

// One at a time, a connection in its pause, its wait for the request or its drain leaves
// the loop nothing else to do: its name is known, no client is taken meanwhile, and the
// stop lets it finish. Its rounds wait on its socket (or its time) alone, the wake
// disarmed; what is raised meanwhile is seen in the round after it.
bool ConnectionHoldsLoop() {
  if (Command.servingInParallel || Loop.slotsInUse == 0) return false;
  const Phase phase = Slots[0].state.phase;
  return phase == Phase::Pausing || phase == Phase::Waiting || phase == Phase::Draining;
}

bool WakeWaited = false;
bool WakeHeld = false;

void WaitOnWake() {
  if (!WakeWaited || WakeHeld == ConnectionHoldsLoop()) return;
  WakeHeld = !WakeHeld;
  if (WakeHeld) net::WaitSetDisarm(WakeKey, Shared.loopWake.reader);
  else net::WaitSetRearm(WakeKey, Shared.loopWake.reader);
}

// From the stop on, the listening sockets are not waited on: they take no clients.
void BeginStopping() {
  Loop.stopping = true;
  for (size_t i = 0; i < MaxListening; ++i)
    if (ListeningAdded[i]) net::WaitSetRemove(FirstListeningKey + static_cast<uint32_t>(i), ListeningWaited[i]);
  StepAll();
}

// How long the next wait may last (-1: without limit).
int32_t WaitLimit(int64_t now) {
  int64_t until = Loop.nextDeadlineMs;
  if (!Loop.stopping && now < AcceptPausedUntilMs && (until < 0 || AcceptPausedUntilMs < until))
    until = AcceptPausedUntilMs;
  int32_t limit = -1;
  if (until >= 0) limit = until <= now ? 0 : until - now > 86400000 ? 86400000 : static_cast<int32_t>(until - now);
  // The watchdog's pings go on through the stop; attempts at a held port do not.
  const int32_t between = Loop.stopping ? sys::notify::KeepAliveWaitMs() : WaitLimitMs();
  if (between >= 0 && (limit < 0 || between < limit)) limit = between;
  if (!net::IsValidSocket(Shared.loopWake.reader) && (limit < 0 || limit > WithoutWakeLimitMs))
    limit = WithoutWakeLimitMs;
  return limit;
}

// Rounds until the stop's connections are all closed and their lines written.
void Serve() {
  Loop.rules = Command.servingInParallel ? ParallelRules : OneAtATimeRules;
  net::OpenWaitSet(Command.servingInParallel);
  WakeWaited = net::IsValidSocket(Shared.loopWake.reader) && net::WaitSetAdd(WakeKey, Shared.loopWake.reader);
  if (WakeWaited) PeerLookupAnswered = WakeLoop;
  int32_t waitLimitMs = 0;
  // The end of the last round, when the next wait's limit was reckoned.
  int64_t roundEndMs = sys::NowMs();
  for (;;) {
    WaitOnListening(roundEndMs);
    WaitOnWake();
    const int32_t ready = net::WaitSetWait(Reported, ReportedEach, waitLimitMs);
    const int64_t now = Loop.roundNowMs = sys::NowMs();
    bool stopNoticed = false;
    {
      std::lock_guard<sys::Lock> lock(Shared.lock);
      stopNoticed = Shared.stopBegun && !Loop.stopping;
      if (!Shared.stopBegun && Loop.slotsInUse == 0) Shared.connectionsToFinish.store(false, std::memory_order_release);
    }
    // The server loop is alive: between rounds, or one at a time between connections (a
    // connection that holds it longer than the watchdog allows is a fault).
    if (Command.servingInParallel || Loop.slotsInUse == 0) sys::notify::KeepAlive();

    uint32_t listeningReady = 0;
    for (int32_t i = 0; i < ready; ++i) {
      const uint32_t key = Reported[i];
      if (key < FirstListeningKey) {
        StepSlot(static_cast<int>(key), true);
      } else if (key < WakeKey) {
        listeningReady |= 1U << (key - FirstListeningKey);
        ListeningArmed[key - FirstListeningKey] = false;
      } else {
        net::ClearWake(Shared.loopWake);
        net::WaitSetRearm(WakeKey, Shared.loopWake.reader);
      }
    }
    CollectSlotNames(NameCame);
    if (stopNoticed) BeginStopping();
    StepDue();

    if (Loop.stopping) {
      TakeQueued(now);
      if (Loop.slotsInUse == 0 && Loop.slotsClosed == 0 && !QueuedAtStopLeft()) break;
    } else {
      AcceptWaiting(listeningReady, now);
      // An attempt at a held port; false once the stop has begun, which the next round sees.
      if (RetryWaitMs() == 0) RetryListening();
    }
    if (ready < 0 && !Loop.stopping) sys::SleepMs(AcceptFailurePauseMs);  // a failed wait must not spin
    roundEndMs = sys::NowMs();
    waitLimitMs = WaitLimit(roundEndMs);
  }
  GiveUpSlotLookups();
  CloseListeningAfterStop();
}

}  // namespace

void ServeRequests() {
  // The signals that end the process are taken here, between accepts: after one arrived
  // no connection is accepted, and the listening sockets are closed before it ends.
  sys::signals::TakeEndingSignals();
  if (!BeginServing()) return;
  const int64_t descriptors = DescriptorLimit();
  SizeSlots(Command.servingInParallel, descriptors);
  if (Command.servingInParallel && Loop.slotCapacity < ParallelConnections)
    WriteLogLine(text::ShortText("Serving at most ") + text::DecimalText(static_cast<uint64_t>(Loop.slotCapacity)) +
                 " connections at once: the descriptor limit is " +
                 text::DecimalText(static_cast<uint64_t>(descriptors)));
  Serve();
  // The stop ends the process; until then this thread takes the signals.
  sys::WaitForever();
}

}  // namespace server
