// The request server: one connection at a time, each logged, answered once and closed.
// It listens for IPv4 and, where the host has it, for IPv6 on the same port, or on the
// sockets a service manager passed, and takes the connections of all of them in turn.
// A stop shuts the door at once: no connection is accepted afterwards, connects are
// refused, and the connections already in progress are finished by the usual rules.
#include "system/clock.h"
#include "system/lock.h"
#include "console/console.h"
#include "net/net.h"
#include "net/passed_sockets.h"
#include "server/answer.h"
#include "server/peer_names.h"
#include "system/process.h"
#include "server/program.h"
#include "server/reply_file.h"
#include "system/service_notify.h"

namespace server {

namespace {

constexpr int ListenBacklog = 5;
constexpr int AcceptFailurePauseMs = 100;
// The system queues at most one more than the backlog; the rest is room. A passed
// socket's backlog is the manager's: what is left there waits for the program's next start.
constexpr int QueuedAtStopCapacity = ListenBacklog + 3;

struct Connection {
  net::Socket socket;
  net::PeerAddress peer;
};

// The listening sockets in the order the connection loop waits on them: those of the
// program's own, IPv4 first, or the passed ones as they were passed.
constexpr int ListeningCapacity = net::PassedSocketCapacity;
constexpr int IPv4Door = 0;
constexpr int IPv6Door = 1;
int ListeningCount = 2;
// Set before any thread starts, never changed.
bool ServingPassed() { return net::Passed.count > 0; }

// The listening sockets and the stop, as the server and the stop see them together.
sys::Lock DoorLock;
net::Socket Listening[ListeningCapacity] = {net::InvalidSocket, net::InvalidSocket, net::InvalidSocket,
                                            net::InvalidSocket, net::InvalidSocket, net::InvalidSocket,
                                            net::InvalidSocket, net::InvalidSocket};
static_assert(ListeningCapacity == 8);
bool StopBegun = false;
// Clients the system had connected when the stop came: connected, so they are answered.
// The listen queues together hold no more than that.
Connection QueuedAtStop[ListeningCapacity * QueuedAtStopCapacity];
int QueuedAtStopCount = 0;
std::atomic<bool> ServerListening{false};
std::atomic<bool> ServerFinished{false};

// A wait that the watchdog's pings go on through.
void SleepKeepingAlive(int milliseconds) {
  const int64_t until = sys::NowMs() + milliseconds;
  for (int64_t left = milliseconds; left > 0; left = until - sys::NowMs()) {
    sys::notify::KeepAlive();
    const int64_t ping = sys::notify::KeepAliveWaitMs();
    const int64_t step = ping < 0 || ping >= left ? left : (ping < 1 ? 1 : ping);
    sys::SleepMs(static_cast<int>(step));
  }
}

net::Socket OpenListeningSocket(uint16_t port) {
  for (;;) {
    net::Socket listening = net::CreateSocket(net::FamilyIPv4, net::TypeStream, 0);
    net::SocketAddress local{};
    local.family = net::FamilyIPv4;
    local.port = net::PortField(port);
    local.address = 0;
    net::SetReuseAddress(listening, true);
    if (net::BindSocket(listening, local, sizeof local) == 0) return listening;
    net::NetClose(listening);
    WriteLogLine(text::ShortText("Unable to open port ") + Argument1 + " - trying again in 10 seconds!");
    sys::notify::Status(text::ShortText("Unable to open port ") + Argument1 + ", trying again every 10 seconds");
    SleepKeepingAlive(BindRetryMs);
  }
}

// A connection waiting in the queue, or one with an invalid socket when there is none now.
Connection AcceptQueued(net::Socket listening) {
  Connection next{net::InvalidSocket, {}};
  next.socket = net::AcceptPeer(listening, next.peer);
  return next;
}

void ServeConnection(net::Socket connection, const net::PeerAddress& peerAddress) {
  text::ShortText address = net::AddressText(peerAddress);
  text::ShortText request = text::ShortText("Request from: ") + address;
  text::ShortText name = ResolvePeerName(peerAddress);
  if (!(name == address)) request = request + " [" + name + "]";
  WriteLogLine(request);

  sys::SleepMs(RequestPauseMs);
  // A client that sends nothing is treated, after the time-out, as one that closed.
  if (net::WaitReadable(connection, ReceiveTimeoutMs) == 0) return;
  uint8_t received[ReceiveBufferSize];
  int32_t count = net::Receive(connection, received, sizeof received, 0);
  if (count <= 0) return;

  text::ShortText answer = BuildAnswer(received, count, ReplyLines);
  net::Send(connection, answer.bytes, answer.length, 0);
  WriteLogLine("Sending Message: ");
}

void ServeAndClose(const Connection& connection) {
  ServeConnection(connection.socket, connection.peer);
  net::NetClose(connection.socket);
}

// The IPv6 bind still to be tried again, by the server thread alone.
struct IPv6Retry {
  uint16_t port = 0;
  bool pending = false;
  int64_t atMs = 0;
};
IPv6Retry RetryOfIPv6;
// The listening socket served first when both have clients waiting: they take turns.
int PreferredDoor = IPv4Door;

// The IPv6 listening socket, bound and listening, or an invalid one.
net::Socket OpenIPv6Door(uint16_t port, net::IPv6Bind& result) {
  net::Socket listening = net::InvalidSocket;
  result = net::BindIPv6Socket(port, listening);
  if (result != net::IPv6Bind::Bound) return net::InvalidSocket;
  net::ListenSocket(listening, ListenBacklog);
  net::SetNonBlocking(listening);
  return listening;
}

// What the service manager shows: the port and the families served.
text::ShortText ServingStatus() {
  bool ipv4 = false, ipv6 = false;
  if (ServingPassed()) {
    for (int door = 0; door < ListeningCount; ++door) {
      const uint8_t families = net::FamiliesServed(Listening[door]);
      ipv4 = ipv4 || (families & net::ServesIPv4) != 0;
      ipv6 = ipv6 || (families & net::ServesIPv6) != 0;
    }
  } else {
    ipv4 = true;
    ipv6 = net::IsValidSocket(Listening[IPv6Door]);
  }
  char port[8];
  snprintf(port, sizeof port, "%u", static_cast<unsigned>(net::LocalPort(Listening[IPv4Door])));
  text::ShortText status = text::ShortText("Serving port ") + port + " on " +
                           (ipv4 && ipv6 ? "IPv4 and IPv6" : ipv6 ? "IPv6" : "IPv4");
  if (ServingPassed()) status += " (passed sockets)";
  else if (RetryOfIPv6.pending) status += ", unable to open it for IPv6, trying again every 10 seconds";
  return status;
}

void NoteIPv6Failure() {
  WriteLogLine(text::ShortText("Unable to open port ") + Argument1 +
               " for IPv6 - serving IPv4, trying again in 10 seconds!");
  RetryOfIPv6.pending = true;
  RetryOfIPv6.atMs = sys::NowMs() + BindRetryMs;
}

// How long until the next IPv6 attempt, or -1 when none is due.
int32_t IPv6RetryWaitMs() {
  if (!RetryOfIPv6.pending) return -1;
  const int64_t left = RetryOfIPv6.atMs - sys::NowMs();
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

// How long the wait for a client may last: until the next IPv6 attempt or the next ping
// of the watchdog, whichever comes first, or without limit (-1).
int32_t WaitLimitMs() {
  const int32_t ping = sys::notify::KeepAliveWaitMs();
  const int32_t retry = IPv6RetryWaitMs();
  if (ping < 0) return retry;
  return retry < 0 || ping < retry ? ping : retry;
}

void RetryIPv6() {
  RetryOfIPv6.pending = false;
  net::IPv6Bind result;
  net::Socket listening = OpenIPv6Door(RetryOfIPv6.port, result);
  if (result == net::IPv6Bind::Failed) NoteIPv6Failure();
  // Unavailable: IPv6 has left the host meanwhile, which is then served as without it.
  if (!net::IsValidSocket(listening)) return;
  std::lock_guard<sys::Lock> lock(DoorLock);
  if (StopBegun) {
    net::NetClose(listening);
    return;
  }
  Listening[IPv6Door] = listening;
  sys::notify::Status(ServingStatus());
}

// Makes the listening sockets the ones the stop shuts; false when the stop came first.
bool OpenTheDoors(const net::Socket* sockets, int count) {
  std::lock_guard<sys::Lock> lock(DoorLock);
  if (StopBegun) return false;
  for (int door = 0; door < count; ++door) Listening[door] = sockets[door];
  ListeningCount = count;
  ServerListening.store(true, std::memory_order_release);
  return true;
}

// Of the listening sockets with a client waiting, the one whose turn it is.
int DoorToServe(uint32_t ready) {
  int door = PreferredDoor;
  while ((ready & (1U << door)) == 0) door = (door + 1) % ListeningCount;
  PreferredDoor = (door + 1) % ListeningCount;
  return door;
}

// The listening sockets the loop waits on, and after them what wakes it for the stop.
int WaitedSockets(net::Socket* waited) {
  for (int door = 0; door < ListeningCount; ++door) waited[door] = Listening[door];
  waited[ListeningCount] = ServingPassed() ? net::Passed.wakeReader : net::InvalidSocket;
  return ListeningCount + 1;
}

// The next connection, or an invalid socket once the stop has begun.
Connection NextConnection() {
  for (;;) {
    BusyFlag.store(false, std::memory_order_release);
    // Between connections: the server loop is alive.
    sys::notify::KeepAlive();
    // Only this thread changes the sockets. Also woken when the stop shuts them (on Win32
    // it closes them, and the wait then fails).
    net::Socket waited[ListeningCapacity + 1];
    const int32_t limitMs = WaitLimitMs();
    const int64_t waitedFrom = sys::NowMs();
    const uint32_t ready = net::WaitAnyReadable(waited, WaitedSockets(waited), limitMs);
    const uint32_t doorsReady = ready & ((1U << ListeningCount) - 1);
    {
      std::lock_guard<sys::Lock> lock(DoorLock);
      if (StopBegun) return {net::InvalidSocket, {}};
      if (doorsReady != 0) {
        Connection next = AcceptQueued(Listening[DoorToServe(doorsReady)]);
        BusyFlag.store(true, std::memory_order_release);
        if (net::IsValidSocket(next.socket)) return next;
      }
    }
    // The time limit passed: an IPv6 attempt or a ping is due.
    if (ready == 0 && limitMs >= 0 && sys::NowMs() - waitedFrom >= limitMs) {
      if (RetryOfIPv6.pending && IPv6RetryWaitMs() == 0) RetryIPv6();
      continue;
    }
    // A failed wait, a client gone before its accept, or a lasting failure (no
    // descriptors left, say), which must not spin the processor.
    sys::SleepMs(AcceptFailurePauseMs);
  }
}

void FinishAfterStop() {
  Connection queued[ListeningCapacity * QueuedAtStopCapacity];
  int count = 0;
  {
    std::lock_guard<sys::Lock> lock(DoorLock);
    for (count = 0; count < QueuedAtStopCount; ++count) queued[count] = QueuedAtStop[count];
  }
  for (int i = 0; i < count; ++i) ServeAndClose(queued[i]);
  for (net::Socket listening : Listening)
    if (net::IsValidSocket(listening)) net::NetClose(listening);
  BusyFlag.store(false, std::memory_order_release);
  ServerFinished.store(true, std::memory_order_release);
}

// The passed sockets, or the IPv4 socket and the IPv6 one (invalid when there is none),
// bound and listening; their count.
int TakePassedOrBindOwn(uint16_t port, net::Socket* sockets, net::IPv6Bind& ipv6Result) {
  if (ServingPassed()) {
    for (int door = 0; door < net::Passed.count; ++door) {
      sockets[door] = net::Passed.sockets[door];
      net::SetNonBlocking(sockets[door]);
    }
    return net::Passed.count;
  }
  if (!net::Passed.problem.Empty())
    WriteLogLine(text::ShortText("Unable to use passed ") + net::Passed.problem + " - opening port " + Argument1 +
                 " itself");
  sockets[IPv4Door] = OpenListeningSocket(port);
  // Listening first: a client that connects as soon as the line shows must not be refused.
  net::ListenSocket(sockets[IPv4Door], ListenBacklog);
  net::SetNonBlocking(sockets[IPv4Door]);
  // Port 0 lets the system choose: IPv6 then takes the port IPv4 was given, so that both
  // families share one port.
  RetryOfIPv6.port = port != 0 ? port : net::LocalPort(sockets[IPv4Door]);
  // Before root is given up: a port below 1024 needs it.
  sockets[IPv6Door] = OpenIPv6Door(RetryOfIPv6.port, ipv6Result);
  return 2;
}

[[noreturn]] void EndForRoot() {
  {
    console::Statement lastLine;
    console::ConsoleWriteLine("Unable to give up root - Relmark ended!");
    console::ReleaseConsole();
  }
  // Once the terminal is back: on a terminal, standard error is the screen itself.
  sys::process::ReportGiveUpRootFailure();
  sys::process::EndProcess(FailureExitCode);
}

}  // namespace

void ServeRequests() {
  const uint16_t port = static_cast<uint16_t>(ListenPort & 0xFFFF);
  if (net::NetStartup() != 0) {
    WriteLogLine("Unable to initilize TCP/IP Interface!");
    return;
  }
  // The sockets a service manager passed, or else sockets of the program's own.
  net::Socket sockets[ListeningCapacity];
  net::IPv6Bind ipv6Result = net::IPv6Bind::Unavailable;
  const int count = TakePassedOrBindOwn(port, sockets, ipv6Result);
  // A daemon that keeps root must not serve.
  if (!sys::process::GiveUpRoot()) EndForRoot();
  if (!OpenTheDoors(sockets, count)) {
    for (int door = 0; door < count; ++door)
      if (net::IsValidSocket(sockets[door])) net::NetClose(sockets[door]);
    return;
  }
  WriteLogLine(text::ShortText("Relmark Server Active - Default port = [") + Argument1 + "]");
  // A host without IPv6 is served on IPv4 without a word about it.
  if (ipv6Result == net::IPv6Bind::Failed) NoteIPv6Failure();
  // Every socket served from the start listens now.
  sys::notify::Ready(ServingStatus());

  for (;;) {
    Connection connection = NextConnection();
    if (!net::IsValidSocket(connection.socket)) break;
    ServeAndClose(connection);
  }
  FinishAfterStop();
}

// A handshake still under way between the last accept here and the shutdown (on
// loopback a matter of microseconds) is reset: the system offers no way to refuse new
// clients while it completes those begun.
void StopAccepting() {
  std::lock_guard<sys::Lock> lock(DoorLock);
  StopBegun = true;
  for (net::Socket listening : Listening) {
    if (!net::IsValidSocket(listening)) continue;
    for (int taken = 0; taken < QueuedAtStopCapacity; ++taken) {
      Connection queued = AcceptQueued(listening);
      if (!net::IsValidSocket(queued.socket)) break;
      QueuedAtStop[QueuedAtStopCount++] = queued;
    }
    // A passed socket is the manager's as well, and it listens on for the next start.
    if (!ServingPassed() || !net::IsValidSocket(net::Passed.wakeWriter)) net::StopListening(listening);
  }
  if (ServingPassed()) net::WakeServer();
}

bool ServingAfterStop() {
  return ServerListening.load(std::memory_order_acquire) && !ServerFinished.load(std::memory_order_acquire);
}

}  // namespace server
