// The connections stepped: what the machine says for each, done in its order.
#include "server/connection_steps.h"

#include "server/log_line.h"
#include "server/answer.h"
#include "server/server_state.h"
#include "server/slot_names.h"

namespace server {

namespace {

// Carries a connection's events to its state machine and does what comes back. Each entry point
// builds a Seen or picks a state change, lets the machine alter the slot's state, and hands the
// returned bits to Run, which does the socket work and the log lines. Run also keeps the loop's
// shared counts and earliest deadline, which the room and timing functions here rely on.
Seen SeenNow(int64_t now) {
  Seen seen;
  seen.nowMs = now;
  seen.stopping = Loop.stopping;
  return seen;
}

// Moves the shared deadline only earlier, with -1 standing for none. It may therefore be out of
// date after a step; StepDue builds it afresh.
void NoteDeadline(const Slot& slot) {
  const int64_t deadline = NextDeadline(slot.state);
  if (deadline >= 0 && (Loop.nextDeadlineMs < 0 || deadline < Loop.nextDeadlineMs)) Loop.nextDeadlineMs = deadline;
}

// What the machine said for one connection, done in order. `name` is the one that came
// now (nullptr: the address alone).
void Run(int index, Phase before, uint8_t actions, const text::ShortText* name, int64_t now) {
  Slot& slot = Slots[index];
  if ((actions & DoWriteRequestLine) != 0) {
    DropSlotLookup(slot);
    WriteRequestLine(slot.peer, name != nullptr ? *name : net::AddressText(slot.peer));
  }
  // The tests follow the order of the bits, so whatever this step adds, such as DoServe, is still
  // done in the same pass.
  if ((actions & DoPeek) != 0) {
    Seen seen = SeenNow(now);
    seen.peeked = true;
    seen.readable = net::WaitReadable(slot.socket, 0) != 0;
    actions |= StepConnection(slot.state, Loop.rules, seen);
  }
  if ((actions & DoServe) != 0) {
    uint8_t received[ReceiveBufferSize];
    const int32_t count = net::ReceiveNow(slot.socket, received, sizeof received);
    if (count > 0) SendAnswer(slot.socket, received, count);
    // Only NothingYet keeps the request awaited; zero or another negative count is reported as
    // Nothing.
    const Served served = count > 0 ? Served::Answered : count == net::NothingYet ? Served::NotYet : Served::Nothing;
    actions |= AfterServe(slot.state, Loop.rules, served, SeenNow(now));
  }
  if ((actions & DoWriteSendingLine) != 0) WriteLogLine("Sending Message: ");
  if ((actions & DoShutdown) != 0) net::ShutdownSending(slot.socket);
  if ((actions & DoDrop) != 0) {
    uint8_t dropped[512];
    actions |= AfterDrop(slot.state, net::Receive(slot.socket, dropped, sizeof dropped, 0));
  }
  // Closing wins over rearming, and the socket leaves the wait set while its handle is still open.
  if ((actions & DoClose) != 0) {
    if (slot.waited) net::WaitSetRemove(static_cast<uint32_t>(index), slot.socket);
    net::NetClose(slot.socket);
    --Loop.slotsInUse;
  } else if ((actions & DoRearm) != 0 && slot.waited) {
    net::WaitSetRearm(static_cast<uint32_t>(index), slot.socket);
  } else if ((actions & DoRearm) != 0) {
    slot.waited = net::WaitSetAdd(static_cast<uint32_t>(index), slot.socket);
  }
  const Phase after = slot.state.phase;
  if (after != before) ++Loop.phaseChanges;
  // A closed connection still fills its slot until its phase is Free, so it is counted apart from
  // slotsInUse, which counts open sockets.
  if (before == Phase::Closed && after != Phase::Closed) --Loop.slotsClosed;
  if (before != Phase::Closed && after == Phase::Closed) ++Loop.slotsClosed;
  if (before != Phase::Free && after == Phase::Free) GiveBackSlot(index);
  NoteDeadline(slot);
  // The last connection gone, no step is due: its deadline left behind would wake an
  // idle loop for nothing.
  if (after == Phase::Free && Loop.slotsInUse == 0 && Loop.slotsClosed == 0) Loop.nextDeadlineMs = -1;
}

// The phase is copied before the machine changes it, because Run compares the two.
void Step(int index, const Seen& seen, const text::ShortText* name) {
  const Phase before = Slots[index].state.phase;
  Run(index, before, StepConnection(Slots[index].state, Loop.rules, seen), name, seen.nowMs);
}

void RunOn(int index, uint8_t (*change)(ConnectionState&)) {
  const Phase before = Slots[index].state.phase;
  Run(index, before, change(Slots[index].state), nullptr, Loop.roundNowMs);
}

}  // namespace

void StepSlot(int index, bool readable) {
  Seen seen = SeenNow(Loop.roundNowMs);
  seen.readable = readable;
  Step(index, seen, nullptr);
}

void NameCame(int index, const text::ShortText& name) {
  Seen seen = SeenNow(Loop.roundNowMs);
  seen.nameCame = true;
  Step(index, seen, &name);
}

void StepDue() {
  if (Loop.nextDeadlineMs < 0 || Loop.roundNowMs < Loop.nextDeadlineMs) return;
  // Cleared, then rebuilt from every slot. At 1000, with deadlines 900 and 1500, the first slot is
  // stepped and Run notes its new deadline, while the second notes 1500 directly.
  Loop.nextDeadlineMs = -1;
  for (int i = 0; i < Loop.slotsEnd; ++i) {
    if (Slots[i].state.phase == Phase::Free) continue;
    const int64_t deadline = NextDeadline(Slots[i].state);
    if (deadline >= 0 && deadline <= Loop.roundNowMs) StepSlot(i, false);
    else NoteDeadline(Slots[i]);
  }
}

// Loop.stopping must be set beforehand, since the steps learn of the stop from it.
void StepAll() {
  for (int i = 0; i < Loop.slotsEnd; ++i)
    if (Slots[i].state.phase != Phase::Free) StepSlot(i, false);
}

bool MakeRoom() {
  const int chosen = RoomCandidate();
  if (chosen < 0) return false;
  RunOn(chosen, CloseForRoom);
  return true;
}

// Must agree with SlotForNew: a full table still has room in parallel if a closed slot can be
// given up or an open one closed.
bool HasRoom() {
  if (Loop.slotsInUse + Loop.slotsClosed < Loop.slotCapacity) return true;
  return Command.servingInParallel && (Loop.slotsClosed > 0 || RoomCandidate() >= 0);
}

int SlotForNew() {
  int index = TakeFreeSlot();
  if (index >= 0 || !Command.servingInParallel) return index;
  if (Loop.slotsClosed == 0 && !MakeRoom()) return -1;
  // Checked again, because MakeRoom may just have left a closed slot that still waits for its
  // name.
  if (Loop.slotsClosed > 0) RunOn(OldestClosedSlot(), GiveUpName);
  return TakeFreeSlot();
}

void Place(int index, const Connection& connection, int64_t nameEndsAtMs, bool takenAtStop) {
  Slot& slot = Slots[index];
  slot.socket = connection.socket;
  slot.peer = connection.peer;
  slot.acceptedAtMs = Loop.roundNowMs;
  slot.lookup = 0;
  slot.waited = false;
  BeginConnection(slot.state, Loop.rules, Loop.roundNowMs, nameEndsAtMs, takenAtStop);
  ++Loop.slotsInUse;
  NoteDeadline(slot);
  // Asked last: NameCame steps the slot, so its state must have begun by then.
  AskSlotName(index, !Command.servingInParallel, NameCame);
}

}  // namespace server
