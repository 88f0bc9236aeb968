// The request server: one connection at a time, each logged, answered once and closed.
// It listens for IPv4 and, where the host has it, for IPv6 on the same port, or on the
// sockets a service manager passed, and takes the connections of all of them in turn; a
// family whose port is held is served as soon as it can be bound, whatever the other does.
// A stop shuts the listening sockets at once: no connection is accepted afterwards,
// connects are refused, and the connections already completed are finished.
#include <atomic>

#include "console/console.h"
#include "net/net.h"
#include "net/passed_sockets.h"
#include "server/answer.h"
#include "server/peer_names.h"
#include "server/program.h"
#include "server/reply_file.h"
#include "system/clock.h"
#include "system/lock.h"
#include "system/process.h"
#include "system/service_notify.h"
#include "system/signals.h"

namespace server {

namespace {

constexpr int ListenBacklog = 5;
constexpr int AcceptFailurePauseMs = 100;
// Linux queues one connection more than the backlog; the rest is room.
constexpr int QueuedAtStopPerSocket = ListenBacklog + 3;

struct Connection {
  net::Socket socket;
  net::PeerAddress peer;
};

// The listening sockets, in the order the connection loop waits on them: the server's own
// take one slot per family, passed ones one each as they were passed.
constexpr int MaxListening = net::PassedSocketCapacity;
// After them the loop waits on what wakes it for the stop.
static_assert(MaxListening + 1 <= net::MaxWaitSockets);
constexpr net::Family OwnFamilies[] = {net::Family::IPv4, net::Family::IPv6};
constexpr int OwnCount = sizeof OwnFamilies / sizeof OwnFamilies[0];
constexpr int IPv4Slot = 0;
constexpr int IPv6Slot = 1;
static_assert(OwnFamilies[IPv4Slot] == net::Family::IPv4 && OwnFamilies[IPv6Slot] == net::Family::IPv6);

// The listening sockets and the stop, as the server and the stop see them together.
// Only the server thread puts sockets in; the stop shuts them.
sys::Lock ListeningLock;
net::Socket Listening[MaxListening] = {net::InvalidSocket, net::InvalidSocket, net::InvalidSocket,
                                       net::InvalidSocket, net::InvalidSocket, net::InvalidSocket,
                                       net::InvalidSocket, net::InvalidSocket};
static_assert(MaxListening == 8);
bool StopBegun = false;
// The same sockets for a signal that ends the process, read without the lock.
std::atomic<net::Socket> ListeningAtEnd[MaxListening] = {
    net::InvalidSocket, net::InvalidSocket, net::InvalidSocket, net::InvalidSocket,
    net::InvalidSocket, net::InvalidSocket, net::InvalidSocket, net::InvalidSocket};
static_assert(std::atomic<net::Socket>::is_always_lock_free);
// Clients the system had connected when the stop came: connected, so they are answered.
Connection QueuedAtStop[QueuedAtStopLimit];
int QueuedAtStopCount = 0;

// Set before any thread starts, never changed.
bool ServingPassed() { return net::Passed.count > 0; }

// ---- Listening sockets of the server's own ---------------------------------------------

// What the server thread alone knows of its own listening sockets.
struct OwnListening {
  uint16_t port = 0;  // as asked for; 0 lets the system choose
  // Failed: not listening yet, tried at the next attempt.
  net::ListenResult result[OwnCount] = {net::ListenResult::Failed, net::ListenResult::Failed};
  bool activeLineWritten = false;
  int64_t retryAtMs = 0;  // when a family that failed is tried again
  // Why the last attempt of each family failed (0: it did not), and the reason last told.
  int error[OwnCount] = {0, 0};
  int errorTold[OwnCount] = {0, 0};
};
OwnListening Own;

bool RetryPending() {
  for (net::ListenResult result : Own.result)
    if (result == net::ListenResult::Failed) return true;
  return false;
}

// IPv6 on port 0 takes the port IPv4 was given (in this attempt or before), so that both
// families share one port; it waits for IPv4 to have one.
bool PortFor(int slot, const net::Socket (&opened)[OwnCount], uint16_t& port) {
  port = Own.port;
  if (slot == IPv4Slot || port != 0) return true;
  if (Own.result[IPv4Slot] != net::ListenResult::Listening) return false;
  port = net::LocalPort(net::IsValidSocket(opened[IPv4Slot]) ? opened[IPv4Slot] : Listening[IPv4Slot]);
  return true;
}

// One family's bind, made where the capability to bind a low port is, when one thread
// still keeps it for a retry.
struct BindAttempt {
  net::Family family;
  uint16_t port;
  net::Socket opened;
  net::ListenOutcome outcome;
};

void AttemptBind(void* data) {
  BindAttempt& attempt = *static_cast<BindAttempt*>(data);
  attempt.outcome = net::OpenListeningSocket(attempt.family, attempt.port, ListenBacklog, attempt.opened);
}

// One attempt at every family of the server's own that does not listen yet, IPv4 first;
// what listens now is in `opened`.
void OpenListeningSockets(net::Socket (&opened)[OwnCount]) {
  for (int slot = 0; slot < OwnCount; ++slot) {
    opened[slot] = net::InvalidSocket;
    if (Own.result[slot] != net::ListenResult::Failed) continue;
    uint16_t port = 0;
    if (!PortFor(slot, opened, port)) continue;
    BindAttempt attempt{OwnFamilies[slot], port, net::InvalidSocket, {}};
    sys::process::RunWithBindPrivilege(AttemptBind, &attempt);
    opened[slot] = attempt.opened;
    Own.result[slot] = attempt.outcome.result;
    Own.error[slot] = attempt.outcome.result == net::ListenResult::Failed ? attempt.outcome.error : 0;
  }
}

// Makes the new sockets the ones served and shut by the stop; false when the stop came
// first (they are closed then).
bool PublishListening(const net::Socket (&opened)[OwnCount]) {
  std::lock_guard<sys::Lock> lock(ListeningLock);
  for (int slot = 0; slot < OwnCount; ++slot) {
    if (!net::IsValidSocket(opened[slot])) continue;
    if (StopBegun) {
      net::NetClose(opened[slot]);
    } else {
      Listening[slot] = opened[slot];
      ListeningAtEnd[slot].store(opened[slot], std::memory_order_release);
    }
  }
  return !StopBegun;
}

// What the service manager shows: the port and the families served.
text::ShortText ServingStatus() {
  bool ipv4 = false, ipv6 = false;
  net::Socket first = net::InvalidSocket;
  for (net::Socket listening : Listening) {
    if (!net::IsValidSocket(listening)) continue;
    if (!net::IsValidSocket(first)) first = listening;
    const uint8_t families = net::FamiliesServed(listening);
    ipv4 = ipv4 || (families & net::ServesIPv4) != 0;
    ipv6 = ipv6 || (families & net::ServesIPv6) != 0;
  }
  text::ShortText status = text::ShortText("Serving port ") + text::DecimalText(net::LocalPort(first)) + " on " +
                           (ipv4 && ipv6 ? "IPv4 and IPv6" : ipv6 ? "IPv6" : "IPv4");
  if (ServingPassed()) status += " (passed sockets)";
  else if (Own.result[IPv6Slot] == net::ListenResult::Failed)
    status += ", unable to open it for IPv6, trying again every 10 seconds";
  return status;
}

// Why a family's bind failed, in the system's words, after its failure line: once until
// the reason changes. Headless, standard error hears it too.
void TellWhy(int slot) {
  if (Own.error[slot] == Own.errorTold[slot]) return;
  Own.errorTold[slot] = Own.error[slot];
  if (Own.error[slot] == 0) return;
  text::ShortText problem = text::ShortText("bind port ") + Argument1;
  if (OwnFamilies[slot] == net::Family::IPv6) problem += " for IPv6";
  problem += text::ShortText(": ") + net::ListenErrorText(Own.error[slot]);
  WriteLogLine(text::ShortText("Unable to ") + problem);
  TellStandardErrorWhenHeadless(text::ShortText("cannot ") + problem);
}

// The lines after an attempt. IPv4 keeps the lines it always had; IPv6 has its own line
// once IPv4 is served, and none while IPv4 still waits for its port. The service manager
// hears the same: ready once the active line is written, the status after each attempt.
void WriteListeningLines() {
  if (Own.result[IPv4Slot] == net::ListenResult::Failed) {
    WriteLogLine(text::ShortText("Unable to open port ") + Argument1 + " - trying again in 10 seconds!");
    TellWhy(IPv4Slot);
    sys::notify::Status(text::ShortText("Unable to open port ") + Argument1 + ", trying again every 10 seconds");
    return;
  }
  const bool activeBefore = Own.activeLineWritten;
  if (!Own.activeLineWritten) {
    WriteLogLine(text::ShortText("Relmark Server Active - Default port = [") + Argument1 + "]");
    Own.activeLineWritten = true;
  }
  // A host without IPv6 is served on IPv4 without a word about it.
  if (Own.result[IPv6Slot] == net::ListenResult::Failed)
    WriteLogLine(text::ShortText("Unable to open port ") + Argument1 +
                 " for IPv6 - serving IPv4, trying again in 10 seconds!");
  TellWhy(IPv6Slot);
  // Every socket served from the start listens by now.
  if (activeBefore) {
    sys::notify::Status(ServingStatus());
  } else {
    sys::notify::Ready(ServingStatus());
  }
}

// After an attempt whose sockets were published (false: the stop came first), what came
// of it is told and the next attempt timed; false once the stop has begun.
bool AfterAttempt(bool published) {
  if (!published) return false;
  WriteListeningLines();
  Own.retryAtMs = sys::NowMs() + BindRetryMs;
  return true;
}

// The attempt after a failure; false once the stop has begun. Once every family listens,
// the capability kept for the retry goes.
bool RetryListening() {
  net::Socket opened[OwnCount];
  OpenListeningSockets(opened);
  if (!RetryPending()) sys::process::GiveUpBindPrivilege();
  return AfterAttempt(PublishListening(opened));
}

// How long until the next attempt, or -1 when none is due.
int32_t RetryWaitMs() {
  if (!RetryPending()) return -1;
  const int64_t left = Own.retryAtMs - sys::NowMs();
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

// How long the wait for a client may last: until the next attempt or the watchdog's next
// ping, whichever comes first, or without limit (-1).
int32_t WaitLimitMs() {
  const int32_t ping = sys::notify::KeepAliveWaitMs();
  const int32_t retry = RetryWaitMs();
  if (ping < 0) return retry;
  return retry < 0 || ping < retry ? ping : retry;
}

// The listening sockets the loop waits on, and after them what wakes it for the stop.
int WaitedSockets(net::Socket (&waited)[MaxListening + 1]) {
  for (int slot = 0; slot < MaxListening; ++slot) waited[slot] = Listening[slot];
  waited[MaxListening] = ServingPassed() ? net::Passed.wakeReader : net::InvalidSocket;
  return MaxListening + 1;
}

// ---- One connection --------------------------------------------------------------------

// After the answer (or none): the client sees the end, what it still sends is read and
// dropped within a bound, then the close. A close with bytes unread would reset the
// connection, and a reset can reach the client before the answer has been read.
void CloseOrderly(net::Socket connection) {
  net::ShutdownSending(connection);
  const int64_t giveUpAt = sys::NowMs() + CloseDrainMs;
  uint8_t dropped[512];
  for (int taken = 0; taken < CloseDrainBytes;) {
    const int64_t left = giveUpAt - sys::NowMs();
    if (left <= 0 || net::WaitReadable(connection, static_cast<int32_t>(left)) == 0) break;
    const int32_t count = net::Receive(connection, dropped, sizeof dropped, 0);
    if (count <= 0) break;  // the client's end, or its reset
    taken += count;
  }
  net::NetClose(connection);
}

// `lookupWaitMs` bounds the peer's name lookup. After the stop, a connection that has
// sent nothing when its turn comes is closed at once.
void ServeAndClose(const Connection& connection, int32_t lookupWaitMs, bool afterStop) {
  text::ShortText address = net::AddressText(connection.peer);
  text::ShortText request = text::ShortText("Request from: ") + address;
  text::ShortText name = ResolvePeerName(connection.peer, lookupWaitMs);
  if (!(name == address)) request = request + " [" + name + "]";
  WriteLogLine(request);

  if (afterStop && net::WaitReadable(connection.socket, 0) == 0) {
    net::NetClose(connection.socket);
    return;
  }
  sys::SleepMs(RequestPauseMs);
  // A client that sends nothing is treated, after the time-out, as one that closed.
  int32_t count = 0;
  uint8_t received[ReceiveBufferSize];
  if (net::WaitReadable(connection.socket, ReceiveTimeoutMs) != 0)
    count = net::Receive(connection.socket, received, sizeof received, 0);
  if (count > 0) {
    text::ShortText answer = BuildAnswer(received, count, ReplyLines);
    net::Send(connection.socket, answer.bytes, answer.length, 0);
    WriteLogLine("Sending Message: ");
  }
  CloseOrderly(connection.socket);
}

// ---- The connection loop ---------------------------------------------------------------

// A connection waiting in the queue, or one with an invalid socket when there is none now.
Connection AcceptQueued(net::Socket listening) {
  Connection next{net::InvalidSocket, {}};
  next.socket = net::AcceptPeer(listening, next.peer);
  return next;
}

// The listening socket served first when several have clients waiting: they take turns.
int PreferredSlot = 0;

// Of the listening sockets with a client waiting, the one whose turn it is.
int SlotToServe(uint32_t ready) {
  int slot = PreferredSlot;
  while ((ready & (1U << slot)) == 0) slot = (slot + 1) % MaxListening;
  PreferredSlot = (slot + 1) % MaxListening;
  return slot;
}

// Whether accepts fail for a lasting reason now: its line is written once, when it begins.
bool AcceptFailing = false;

void NoteAcceptFailure(const char* lasting) {
  if (lasting == nullptr || AcceptFailing) return;
  AcceptFailing = true;
  WriteLogLine(text::ShortText("Unable to accept a connection: ") + lasting);
}

// The next connection, or an invalid socket once the stop has begun.
Connection NextConnection() {
  for (;;) {
    {
      std::lock_guard<sys::Lock> lock(ListeningLock);
      if (StopBegun) return {net::InvalidSocket, {}};
      BusyFlag.store(false, std::memory_order_release);
    }
    // Between connections: the server loop is alive.
    sys::notify::KeepAlive();
    // Also woken when the stop shuts the sockets (on Win32 it closes them, and the wait
    // then fails), or, for passed ones, through the wake.
    net::Socket waited[MaxListening + 1];
    const int32_t limitMs = WaitLimitMs();
    const int64_t waitedFrom = sys::NowMs();
    const uint32_t ready = net::WaitAnyReadable(waited, WaitedSockets(waited), limitMs);
    const uint32_t slotsReady = ready & ((1U << MaxListening) - 1);
    const char* lasting = nullptr;
    if (ready != 0) {
      std::lock_guard<sys::Lock> lock(ListeningLock);
      if (StopBegun) return {net::InvalidSocket, {}};
      if (slotsReady != 0) {
        Connection next = AcceptQueued(Listening[SlotToServe(slotsReady)]);
        if (net::IsValidSocket(next.socket)) {
          BusyFlag.store(true, std::memory_order_release);
          AcceptFailing = false;
          return next;
        }
        lasting = net::LastingAcceptFailure();
      }
    }
    // The time limit passed: an attempt or a ping is due.
    if (ready == 0 && limitMs >= 0 && sys::NowMs() - waitedFrom >= limitMs) {
      if (RetryWaitMs() == 0 && !RetryListening()) return {net::InvalidSocket, {}};
      continue;
    }
    NoteAcceptFailure(lasting);
    // A failed wait, a client gone before its accept, or a lasting failure (no
    // descriptors left, say), which must not spin the processor.
    sys::SleepMs(AcceptFailurePauseMs);
  }
}

void FinishAfterStop() {
  Connection queued[QueuedAtStopLimit];
  int count = 0;
  {
    std::lock_guard<sys::Lock> lock(ListeningLock);
    for (count = 0; count < QueuedAtStopCount; ++count) queued[count] = QueuedAtStop[count];
  }
  // Their lookups share one bound, so that the stop's bound holds however many there are.
  const int64_t lookupsEndAt = sys::NowMs() + PeerLookupBoundMs;
  for (int i = 0; i < count; ++i) {
    const int64_t left = lookupsEndAt - sys::NowMs();
    ServeAndClose(queued[i], left > 0 ? static_cast<int32_t>(left) : 0, true);
  }
  for (std::atomic<net::Socket>& listening : ListeningAtEnd) listening.store(net::InvalidSocket);
  for (net::Socket listening : Listening)
    if (net::IsValidSocket(listening)) net::NetClose(listening);
  BusyFlag.store(false, std::memory_order_release);
}

[[noreturn]] void EndForRoot() {
  {
    console::Statement lastLine;
    console::ConsoleWriteLine("Unable to give up root - Relmark ended!");
  }
  // Outside the statement: putting the terminal back waits for it.
  console::ReleaseConsole();
  // Once the terminal is back: on a terminal, standard error is the screen itself.
  sys::process::ReportGiveUpRootFailure();
  sys::process::EndProcess(FailureExitCode);
}

// What PrepareToServe gave: the interface, root, the sockets of the first attempt.
bool InterfaceReady = false;
bool PrivilegeGone = false;
net::Socket FirstOpened[OwnCount] = {net::InvalidSocket, net::InvalidSocket};

// The sockets a service manager passed, published; false when the stop came first.
bool PublishPassed() {
  std::lock_guard<sys::Lock> lock(ListeningLock);
  if (StopBegun) return false;
  for (int slot = 0; slot < net::Passed.count; ++slot) {
    Listening[slot] = net::Passed.sockets[slot];
    ListeningAtEnd[slot].store(net::Passed.sockets[slot], std::memory_order_release);
  }
  return true;
}

}  // namespace

void PrepareToServe(int argumentCount, char** arguments) {
  if (argumentCount < 1 || AsksForHelp(argumentCount, arguments)) return;
  Argument1 = text::ShortText(arguments[1]);
  if (!Argument1.Empty()) ListenPort = text::NumberOrZero(Argument1);
  Own.port = static_cast<uint16_t>(ListenPort & 0xFFFF);
  InterfaceReady = net::NetStartup() == 0;
  // Passed sockets take the place of the server's own: nothing is bound or tried again.
  if (ServingPassed()) Own.result[IPv4Slot] = Own.result[IPv6Slot] = net::ListenResult::Unavailable;
  // Listening before the active line: a client that connects as soon as it shows must not
  // be refused. Root goes before anything is served, so a later attempt binds without it.
  if (InterfaceReady && !ServingPassed()) OpenListeningSockets(FirstOpened);
  if (sys::process::HasPrivilege()) HoldReplyFile(sys::process::TrustedUser());
  // A port below 1024 held by another program now can be taken later only with the
  // capability to bind it: one thread keeps that alone until every family listens.
  const bool bindLater = InterfaceReady && RetryPending() && sys::process::PortNeedsPrivilege(Own.port);
  PrivilegeGone = sys::process::GiveUpRoot(bindLater);
}

void CloseListeningAtEnd() {
  // Closed, not shut: a passed socket's other copy stays systemd's, listening for the
  // next start. Only the server thread takes such a signal when it is sent, so no accept
  // of its own is under way meanwhile.
  for (std::atomic<net::Socket>& listening : ListeningAtEnd) {
    const net::Socket socket = listening.exchange(net::InvalidSocket, std::memory_order_acq_rel);
    if (net::IsValidSocket(socket)) net::NetClose(socket);
  }
}

bool RootGivenUp() { return PrivilegeGone; }

void ServeRequests() {
  // The signals that end the process are taken here, between accepts: after one arrived
  // no connection is accepted, and the listening sockets are closed before it ends.
  sys::signals::TakeEndingSignals();
  // A daemon that keeps root must not serve.
  if (!PrivilegeGone) EndForRoot();
  if (!InterfaceReady) {
    // Spelt as the screen has always shown it.
    WriteLogLine("Unable to initilize TCP/IP Interface!");
    // On, to take the signals for the program that runs on.
    sys::WaitForever();
  }
  // Taking the passed sockets or publishing the server's own.
  if (!net::Passed.problem.Empty())
    WriteLogLine(text::ShortText("Unable to use passed ") + net::Passed.problem + " - opening port " + Argument1 +
                 " itself");
  if (!AfterAttempt(ServingPassed() ? PublishPassed() : PublishListening(FirstOpened))) return;

  for (;;) {
    Connection connection = NextConnection();
    if (!net::IsValidSocket(connection.socket)) break;
    ServeAndClose(connection, PeerLookupBoundMs, false);
  }
  FinishAfterStop();
  // The stop ends the process; until then this thread takes the signals.
  sys::WaitForever();
}

// A handshake still under way between the last accept here and the shutdown (on
// loopback a matter of microseconds) is reset: the system offers no way to refuse new
// clients while it completes those begun.
void StopAccepting() {
  std::lock_guard<sys::Lock> lock(ListeningLock);
  StopBegun = true;
  for (net::Socket listening : Listening) {
    if (!net::IsValidSocket(listening)) continue;
    for (int taken = 0; taken < QueuedAtStopPerSocket && QueuedAtStopCount < QueuedAtStopLimit; ++taken) {
      Connection queued = AcceptQueued(listening);
      if (!net::IsValidSocket(queued.socket)) break;
      QueuedAtStop[QueuedAtStopCount++] = queued;
    }
    // A passed socket is the manager's as well, and it listens on for the next start.
    if (!ServingPassed() || !net::IsValidSocket(net::Passed.wakeWriter)) net::StopListening(listening);
  }
  if (ServingPassed()) net::WakeServer();
  if (QueuedAtStopCount > 0) BusyFlag.store(true, std::memory_order_release);
}

}  // namespace server
