// The request server's program-wide state, in one place: for each part, which thread
// writes it, when, and who reads it. The threads: the main thread (the start-up, then the
// quit key), the stop (on the main thread after the quit key, or on the stop request's
// thread), the server thread (the loop, one round at a time), the lookups' workers, and a
// signal that ends the process.
//
// Beside what is here: the reply lines (reply_file.h: the main thread reads them before
// the server thread starts, which reads them from then on), the peer names and lookups
// (peer_names.h, under the lookups' own lock), and what a file keeps to itself for the
// server thread alone (the accept pause in request_loop.cpp, the attempts at the
// server's own ports in listening.cpp, the listening sockets' turns in accepting.cpp,
// the free slots in slots.cpp, the workers asked in slot_names.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "net/net.h"
#include "server/connection.h"
#include "server/connection_machine.h"
#include "server/listening.h"
#include "server/slots.h"
#include "system/lock.h"
#include "system/privilege.h"
#include "text/short_text.h"

namespace server {

constexpr std::array<net::Socket, MaxListening> NoListening() {
  std::array<net::Socket, MaxListening> none{};
  for (net::Socket& socket : none) socket = net::InvalidSocket;
  return none;
}

// Written on the main thread before any other thread starts; only read after.
struct CommandLine {
  // "--parallel" before the port (TakeOptions): every connection served on its own,
  // many at once. Without it one client is served at a time.
  bool servingInParallel = false;
  // Argument 1 as typed (PrepareToServe), quoted in the server's messages.
  text::ShortText argument1;
};
extern CommandLine Command;

// What PrepareToServe found, written on the main thread while it has the process to
// itself; read by the server thread's first steps (BeginServing, DescriptorLimit) and,
// whether root was given up, by the main thread before it reads the reply file.
struct Prepared {
  bool interfaceReady = false;
  sys::privilege::Drop rootDrop{false, "", 0};
  // The sockets of the first attempt at the server's own ports, published by the server
  // thread.
  net::Socket firstOpened[OwnCount] = {net::InvalidSocket, net::InvalidSocket};
  // With --parallel, the descriptors the process may hold once raised; -1: unknown or
  // unlimited by descriptors.
  int64_t descriptors = -1;
};
extern Prepared FirstSteps;

// Between the server thread and the stop.
struct SharedWithStop {
  // Held for the listening sockets, the stop's beginning and the connections it took.
  sys::Lock lock;
  // Under the lock. The listening sockets, in the order the loop waits on them: put in by
  // the server thread alone (its first sockets, a retry, or the passed ones), shut by the
  // stop, closed by the server thread once the stop's connections are done.
  std::array<net::Socket, MaxListening> listening = NoListening();
  // Under the lock: set by the stop, never cleared; the loop sees it each round.
  bool stopBegun = false;
  // Under the lock: how many connections the stop took (QueuedAtStop, written by the
  // stop), and how many of them the server thread has taken to serve.
  int queuedAtStopCount = 0;
  int queuedAtStopTaken = 0;
  // Without the lock, for a signal that ends the process: the same sockets, written by
  // the server thread as it publishes them, and taken by whichever closes them first:
  // the signal's last step, the stop's bound, or the server thread after the stop.
  SocketAtEnd listeningAtEnd[MaxListening];
  // True while the server has a connection to finish: set by the server thread at an
  // accept and by the stop when it took connections, cleared by the server thread once
  // it waits with none (before the stop) or after the stop's last one. The stop waits
  // for it to clear; the main thread clears it once more before the server thread starts.
  std::atomic<bool> connectionsToFinish{false};
  // The loop's wake: opened on the main thread before any other thread starts, raised
  // by the stop and by the lookups' workers, cleared by the server thread.
  net::Wake loopWake;
};
extern SharedWithStop Shared;

// Linux queues one connection more than the backlog; the rest is room.
constexpr int QueuedAtStopPerSocket = ListenBacklog + 3;
constexpr int ParallelQueuedAtStopPerSocket = ParallelListenBacklog + 3;
// Served in parallel, the two families' queues whole.
constexpr int ParallelQueuedAtStopLimit = OwnCount * ParallelQueuedAtStopPerSocket;
static_assert(ParallelQueuedAtStopLimit >= QueuedAtStopLimit);
// Clients the system had connected when the stop came (Shared.queuedAtStopCount of
// them): connected, so they are answered. ParallelQueuedAtStopLimit of them, set aside
// at start (system/reserved.h): zero pages until a stop reaches them.
extern Connection* const QueuedAtStop;

// The server thread's alone: written and read by the loop and the steps it takes.
struct LoopState {
  // Set when the loop begins, never changed.
  ConnectionRules rules = OneAtATimeRules;
  // The stop has been seen by the loop.
  bool stopping = false;
  // The time of the loop's round.
  int64_t roundNowMs = 0;
  // The earliest time a connection needs a step without anything seen (-1: none).
  int64_t nextDeadlineMs = -1;
  // Counts every change of a connection's phase: room that was not there may be now.
  uint64_t phaseChanges = 0;
  // How many slots may hold a socket at once (1 one at a time), set before the loop
  // begins; how many hold one, how many are closed with lines still to write, and the
  // end of the slots ever used.
  int slotCapacity = 1;
  int slotsInUse = 0;
  int slotsClosed = 0;
  int slotsEnd = 0;
};
extern LoopState Loop;
// The connection table, the server thread's alone: ParallelConnections slots set aside at
// start (system/reserved.h), zero pages until connections reach them.
extern Slot* const Slots;

}  // namespace server
