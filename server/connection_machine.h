// Inside the request server: the rules of one connection, from its accept to its close,
// as a state machine that does no I/O of its own. It is told the time and what the wait
// saw (the socket readable, the peer's name come, the stop begun), and it says what the
// loop is to do: write a line, serve the request, drop what the client still sends, close.
// Both ways of serving run it: one at a time (the name, then the pause, 5 s for the
// request) and in parallel (the pause at once, the name looked up meanwhile, 30 s).
#pragma once

#include <cstdint>

#include "server/request_bounds.h"

namespace server {

struct ConnectionRules {
  // One at a time the request line comes first, then the pause; in parallel the answer
  // never waits for the name, and the line is written when the name comes.
  bool nameBeforePause;
  int32_t receiveTimeoutMs;
  // In parallel, once the stop has begun, a client that has sent nothing by the end of its
  // pause, or while it is waited for, is closed at once. One at a time the connection in
  // progress goes on as usual; the ones the stop took are closed when they have sent
  // nothing by the time their name is known.
  bool stopClosesSilent;
};

constexpr ConnectionRules OneAtATimeRules{true, ReceiveTimeoutMs, false};
constexpr ConnectionRules ParallelRules{false, ParallelReceiveTimeoutMs, true};

enum class Phase : uint8_t {
  Free,      // no connection
  Naming,    // one at a time: the request line waits for the peer's name
  Pausing,   // the pause before the request is read
  Waiting,   // for the request, within the time-out
  Draining,  // answered (or not): what the client still sends is read and dropped
  Closed,    // the socket is closed; its lines wait for the peer's name
};

// What the loop is to do, in the order of the bits.
enum : uint8_t {
  DoWriteRequestLine = 1,  // with the name that came now, or with the address alone
  DoPeek = 2,              // look whether the socket is readable now, and step again with it
  DoServe = 4,             // receive once without waiting, answer when bytes came; then AfterServe
  DoWriteSendingLine = 8,
  DoShutdown = 16,         // the client sees the end of the stream
  DoDrop = 32,             // receive and drop what came; then AfterDrop
  DoRearm = 64,            // report the socket once it is readable (from the first time on)
  DoClose = 128,
};

// All zero when free, so that tables of them start in zero pages.
struct ConnectionState {
  Phase phase = Phase::Free;
  bool named = false;        // the request line is out
  bool answerOwed = false;   // an answer went out and its line waits for the request line
  bool readable = false;     // the wait (or a peek) saw it readable since it was last read
  bool takenAtStop = false;  // taken from the queue by the stop
  int16_t dropped = 0;       // bytes read and dropped while draining
  int64_t phaseEndsAtMs = 0;  // of the pause, the time-out, the drain
  int64_t nameEndsAtMs = 0;   // the name's bound
};

struct Seen {
  int64_t nowMs = 0;
  bool readable = false;  // reported by the wait, or found by a peek
  bool peeked = false;    // after DoPeek: `readable` is what the socket is now
  bool nameCame = false;  // the peer's name is known now (found or not)
  bool stopping = false;
};

// A connection just accepted (or taken by the stop), its name to be known by nameEndsAtMs.
void BeginConnection(ConnectionState& state, const ConnectionRules& rules, int64_t nowMs, int64_t nameEndsAtMs,
                     bool takenAtStop);
uint8_t StepConnection(ConnectionState& state, const ConnectionRules& rules, const Seen& seen);
// After DoServe: an answer went out, or the receive gave nothing (the client's end or an
// error), or nothing has arrived yet.
enum class Served : uint8_t { Answered, Nothing, NotYet };
uint8_t AfterServe(ConnectionState& state, const ConnectionRules& rules, Served served, const Seen& seen);
// After DoDrop: what the receive gave (0: the client's end, below 0: its reset).
uint8_t AfterDrop(ConnectionState& state, int32_t count);
// Room is made: the socket is closed at once, and its lines written when the name comes.
uint8_t CloseForRoom(ConnectionState& state);
// A closed connection's lines written now, with the address alone: its slot is needed.
uint8_t GiveUpName(ConnectionState& state);
// When the connection next needs a step without anything seen; -1: never.
int64_t NextDeadline(const ConnectionState& state);
// Whether it holds a socket.
inline bool HoldsSocket(const ConnectionState& state) {
  return state.phase != Phase::Free && state.phase != Phase::Closed;
}

}  // namespace server
