// The connections stepped: what the machine says for each, done in its order.
#include "server/connection_steps.h"

#include "server/arguments.h"
#include "server/log_line.h"
#include "server/answer.h"
#include "server/slot_names.h"

namespace server {

ConnectionRules Rules = OneAtATimeRules;
bool LoopStopping = false;
int64_t RoundNowMs = 0;
int64_t NextDeadlineMs = -1;
uint64_t PhaseChanges = 0;

namespace {

Seen SeenNow(int64_t now) {
  Seen seen;
  seen.nowMs = now;
  seen.stopping = LoopStopping;
  return seen;
}

void NoteDeadline(const Slot& slot) {
  const int64_t deadline = NextDeadline(slot.state);
  if (deadline >= 0 && (NextDeadlineMs < 0 || deadline < NextDeadlineMs)) NextDeadlineMs = deadline;
}

// What the machine said for one connection, done in order. `name` is the one that came
// now (nullptr: the address alone).
void Run(int index, Phase before, uint8_t actions, const text::ShortText* name, int64_t now) {
  Slot& slot = Slots[index];
  if ((actions & DoWriteRequestLine) != 0) {
    DropSlotLookup(slot);
    WriteRequestLine(slot.peer, name != nullptr ? *name : net::AddressText(slot.peer));
  }
  if ((actions & DoPeek) != 0) {
    Seen seen = SeenNow(now);
    seen.peeked = true;
    seen.readable = net::WaitReadable(slot.socket, 0) != 0;
    actions |= StepConnection(slot.state, Rules, seen);
  }
  if ((actions & DoServe) != 0) {
    uint8_t received[ReceiveBufferSize];
    const int32_t count = net::ReceiveNow(slot.socket, received, sizeof received);
    if (count > 0) SendAnswer(slot.socket, received, count);
    const Served served = count > 0 ? Served::Answered : count == net::NothingYet ? Served::NotYet : Served::Nothing;
    actions |= AfterServe(slot.state, Rules, served, SeenNow(now));
  }
  if ((actions & DoWriteSendingLine) != 0) WriteLogLine("Sending Message: ");
  if ((actions & DoShutdown) != 0) net::ShutdownSending(slot.socket);
  if ((actions & DoDrop) != 0) {
    uint8_t dropped[512];
    actions |= AfterDrop(slot.state, net::Receive(slot.socket, dropped, sizeof dropped, 0));
  }
  if ((actions & DoClose) != 0) {
    if (slot.waited) net::WaitSetRemove(static_cast<uint32_t>(index), slot.socket);
    net::NetClose(slot.socket);
    --SlotsInUse;
  } else if ((actions & DoRearm) != 0 && slot.waited) {
    net::WaitSetRearm(static_cast<uint32_t>(index), slot.socket);
  } else if ((actions & DoRearm) != 0) {
    slot.waited = net::WaitSetAdd(static_cast<uint32_t>(index), slot.socket);
  }
  const Phase after = slot.state.phase;
  if (after != before) ++PhaseChanges;
  if (before == Phase::Closed && after != Phase::Closed) --SlotsClosed;
  if (before != Phase::Closed && after == Phase::Closed) ++SlotsClosed;
  if (before != Phase::Free && after == Phase::Free) GiveBackSlot(index);
  NoteDeadline(slot);
}

void Step(int index, const Seen& seen, const text::ShortText* name) {
  const Phase before = Slots[index].state.phase;
  Run(index, before, StepConnection(Slots[index].state, Rules, seen), name, seen.nowMs);
}

void RunOn(int index, uint8_t (*change)(ConnectionState&)) {
  const Phase before = Slots[index].state.phase;
  Run(index, before, change(Slots[index].state), nullptr, RoundNowMs);
}

}  // namespace

void StepSlot(int index, bool readable) {
  Seen seen = SeenNow(RoundNowMs);
  seen.readable = readable;
  Step(index, seen, nullptr);
}

void NameCame(int index, const text::ShortText& name) {
  Seen seen = SeenNow(RoundNowMs);
  seen.nameCame = true;
  Step(index, seen, &name);
}

void StepDue() {
  if (NextDeadlineMs < 0 || RoundNowMs < NextDeadlineMs) return;
  NextDeadlineMs = -1;
  for (int i = 0; i < SlotsEnd; ++i) {
    if (Slots[i].state.phase == Phase::Free) continue;
    const int64_t deadline = NextDeadline(Slots[i].state);
    if (deadline >= 0 && deadline <= RoundNowMs) StepSlot(i, false);
    else NoteDeadline(Slots[i]);
  }
}

void StepAll() {
  for (int i = 0; i < SlotsEnd; ++i)
    if (Slots[i].state.phase != Phase::Free) StepSlot(i, false);
}

bool MakeRoom() {
  const int chosen = RoomCandidate();
  if (chosen < 0) return false;
  RunOn(chosen, CloseForRoom);
  return true;
}

bool HasRoom() {
  if (SlotsInUse + SlotsClosed < SlotCapacity) return true;
  return ServingInParallel && (SlotsClosed > 0 || RoomCandidate() >= 0);
}

int SlotForNew() {
  int index = TakeFreeSlot();
  if (index >= 0 || !ServingInParallel) return index;
  if (SlotsClosed == 0 && !MakeRoom()) return -1;
  if (SlotsClosed > 0) RunOn(OldestClosedSlot(), GiveUpName);
  return TakeFreeSlot();
}

void Place(int index, const Connection& connection, int64_t nameEndsAtMs, bool takenAtStop) {
  Slot& slot = Slots[index];
  slot.socket = connection.socket;
  slot.peer = connection.peer;
  slot.acceptedAtMs = RoundNowMs;
  slot.lookup = 0;
  slot.waited = false;
  BeginConnection(slot.state, Rules, RoundNowMs, nameEndsAtMs, takenAtStop);
  ++SlotsInUse;
  NoteDeadline(slot);
  AskSlotName(index, !ServingInParallel, NameCame);
}

}  // namespace server
