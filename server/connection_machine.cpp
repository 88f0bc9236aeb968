// One connection's rules, stepped by the loop that serves it.
#include "server/connection_machine.h"

namespace server {

namespace {

// The clock counts whole milliseconds: one more keeps every pause 200 ms at least.
constexpr int PauseMs = RequestPauseMs + 1;

// Closed now; a connection whose request line is still to come keeps its place in the log.
uint8_t Close(ConnectionState& state) {
  state.phase = state.named ? Phase::Free : Phase::Closed;
  return DoClose;
}

uint8_t BeginDrain(ConnectionState& state, int64_t nowMs) {
  state.phase = Phase::Draining;
  state.phaseEndsAtMs = nowMs + CloseDrainMs;
  state.dropped = 0;
  return DoShutdown;
}

// The request line, and the answer's line when the answer went out before it.
uint8_t WriteLines(ConnectionState& state) {
  state.named = true;
  uint8_t actions = DoWriteRequestLine;
  if (state.answerOwed) actions |= DoWriteSendingLine;
  state.answerOwed = false;
  if (state.phase == Phase::Closed) state.phase = Phase::Free;
  return actions;
}

// A client that has sent nothing, when the rules close it: a peek first, since what
// arrived after the last wait counts.
uint8_t CloseSilent(ConnectionState& state, const Seen& seen) {
  if (!seen.peeked) return DoPeek;
  return Close(state);
}

}  // namespace

void BeginConnection(ConnectionState& state, const ConnectionRules& rules, int64_t nowMs, int64_t nameEndsAtMs,
                     bool takenAtStop) {
  state = ConnectionState{};
  state.phase = rules.nameBeforePause ? Phase::Naming : Phase::Pausing;
  state.takenAtStop = takenAtStop;
  state.nameEndsAtMs = nameEndsAtMs;
  state.phaseEndsAtMs = rules.nameBeforePause ? 0 : nowMs + PauseMs;
}

uint8_t StepConnection(ConnectionState& state, const ConnectionRules& rules, const Seen& seen) {
  if (state.phase == Phase::Free) return 0;
  if (seen.readable) state.readable = true;
  uint8_t actions = 0;
  if (!state.named && (seen.nameCame || seen.nowMs >= state.nameEndsAtMs)) actions |= WriteLines(state);
  const int64_t now = seen.nowMs;
  switch (state.phase) {
    case Phase::Free:
    case Phase::Closed:
      return actions;
    case Phase::Naming:
      if (!state.named) return actions;
      // Taken by the stop: one that has sent nothing when its turn comes is closed.
      if (state.takenAtStop && !state.readable) return actions | CloseSilent(state, seen);
      state.phase = Phase::Pausing;
      state.phaseEndsAtMs = now + PauseMs;
      return actions;
    case Phase::Pausing:
      // The socket is waited on only from the end of the pause: a request that came
      // meanwhile is simply there.
      if (now < state.phaseEndsAtMs) return actions;
      return actions | DoServe;
    case Phase::Waiting:
      if (state.readable) return actions | DoServe;
      // After the stop: what arrived since the last wait is still answered.
      if (rules.stopClosesSilent && seen.stopping) return actions | DoServe;
      // A client that sends nothing is treated, after the time-out, as one that closed.
      if (now >= state.phaseEndsAtMs) return actions | BeginDrain(state, now);
      return actions;
    case Phase::Draining:
      if (state.readable) {
        state.readable = false;
        return actions | DoDrop;
      }
      if (now >= state.phaseEndsAtMs) return actions | Close(state);
      return actions;
  }
  return actions;
}

uint8_t AfterServe(ConnectionState& state, const ConnectionRules& rules, Served served, const Seen& seen) {
  state.readable = false;
  if (served == Served::NotYet) {
    if (rules.stopClosesSilent && seen.stopping) return Close(state);
    if (state.phase == Phase::Waiting) return DoRearm;
    state.phase = Phase::Waiting;
    state.phaseEndsAtMs = seen.nowMs + rules.receiveTimeoutMs;
    return DoRearm;
  }
  uint8_t actions = BeginDrain(state, seen.nowMs) | DoRearm;
  if (served == Served::Answered && state.named) actions |= DoWriteSendingLine;
  else if (served == Served::Answered) state.answerOwed = true;
  return actions;
}

uint8_t AfterDrop(ConnectionState& state, int32_t count) {
  // The client's end, its reset, or enough taken.
  if (count <= 0) return Close(state);
  state.dropped = static_cast<int16_t>(state.dropped + count);
  if (state.dropped >= CloseDrainBytes) return Close(state);
  return DoRearm;
}

uint8_t CloseForRoom(ConnectionState& state) { return HoldsSocket(state) ? Close(state) : 0; }

uint8_t GiveUpName(ConnectionState& state) { return state.phase == Phase::Closed ? WriteLines(state) : 0; }

int64_t NextDeadline(const ConnectionState& state) {
  if (state.phase == Phase::Free) return -1;
  int64_t deadline = state.named ? -1 : state.nameEndsAtMs;
  const bool timed = state.phase == Phase::Pausing || state.phase == Phase::Waiting || state.phase == Phase::Draining;
  if (timed && (deadline < 0 || state.phaseEndsAtMs < deadline)) deadline = state.phaseEndsAtMs;
  return deadline;
}

}  // namespace server
