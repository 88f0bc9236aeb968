// The request server: one connection at a time, each logged, answered once and closed.
// It listens for IPv4 and, where the host has it, for IPv6 on the same port, and takes
// the connections of both in turn.
// A stop shuts the door at once: no connection is accepted afterwards, connects are
// refused, and the connections already in progress are finished by the usual rules.
#include "system/clock.h"
#include "system/lock.h"
#include "console/console.h"
#include "net/net.h"
#include "server/answer.h"
#include "server/peer_names.h"
#include "system/process.h"
#include "server/program.h"
#include "server/reply_file.h"

namespace server {

namespace {

constexpr int ListenBacklog = 5;
constexpr int AcceptFailurePauseMs = 100;
// The system queues at most one more than the backlog; the rest is room.
constexpr int QueuedAtStopCapacity = ListenBacklog + 3;

struct Connection {
  net::Socket socket;
  net::PeerAddress peer;
};

// The listening sockets, IPv4 first, in the order the connection loop waits on them.
constexpr int ListeningCount = 2;
constexpr int IPv4Door = 0;
constexpr int IPv6Door = 1;

// The listening sockets and the stop, as the server and the stop see them together.
sys::Lock DoorLock;
net::Socket Listening[ListeningCount] = {net::InvalidSocket, net::InvalidSocket};
bool StopBegun = false;
// Clients the system had connected when the stop came: connected, so they are answered.
// Both listen queues together hold no more than one of them.
Connection QueuedAtStop[ListeningCount * QueuedAtStopCapacity];
int QueuedAtStopCount = 0;
std::atomic<bool> ServerListening{false};
std::atomic<bool> ServerFinished{false};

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
    sys::SleepMs(BindRetryMs);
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

void NoteIPv6Failure() {
  WriteLogLine(text::ShortText("Unable to open port ") + Argument1 +
               " for IPv6 - serving IPv4, trying again in 10 seconds!");
  RetryOfIPv6.pending = true;
  RetryOfIPv6.atMs = sys::NowMs() + BindRetryMs;
}

// How long the wait for a client may last: until the next IPv6 attempt, or without limit.
int32_t WaitLimitMs() {
  if (!RetryOfIPv6.pending) return -1;
  const int64_t left = RetryOfIPv6.atMs - sys::NowMs();
  return left < 0 ? 0 : static_cast<int32_t>(left);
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
}

// Makes the listening sockets the ones the stop shuts; false when the stop came first.
bool OpenTheDoors(net::Socket listening, net::Socket listeningIPv6) {
  std::lock_guard<sys::Lock> lock(DoorLock);
  if (StopBegun) return false;
  Listening[IPv4Door] = listening;
  Listening[IPv6Door] = listeningIPv6;
  ServerListening.store(true, std::memory_order_release);
  return true;
}

// Of the listening sockets with a client waiting, the one whose turn it is.
int DoorToServe(uint32_t ready) {
  int door = PreferredDoor;
  if ((ready & (1U << door)) == 0) door = door == IPv4Door ? IPv6Door : IPv4Door;
  PreferredDoor = door == IPv4Door ? IPv6Door : IPv4Door;
  return door;
}

// The next connection, or an invalid socket once the stop has begun.
Connection NextConnection() {
  for (;;) {
    BusyFlag.store(false, std::memory_order_release);
    // Only this thread changes the sockets. Also woken when the stop shuts them (on Win32
    // it closes them, and the wait then fails).
    const uint32_t ready = net::WaitAnyReadable(Listening, ListeningCount, WaitLimitMs());
    {
      std::lock_guard<sys::Lock> lock(DoorLock);
      if (StopBegun) return {net::InvalidSocket, {}};
      if (ready != 0) {
        Connection next = AcceptQueued(Listening[DoorToServe(ready)]);
        BusyFlag.store(true, std::memory_order_release);
        if (net::IsValidSocket(next.socket)) return next;
      }
    }
    if (ready == 0 && RetryOfIPv6.pending) {
      if (WaitLimitMs() == 0) RetryIPv6();
      continue;
    }
    // A failed wait, a client gone before its accept, or a lasting failure (no
    // descriptors left, say), which must not spin the processor.
    sys::SleepMs(AcceptFailurePauseMs);
  }
}

void FinishAfterStop() {
  Connection queued[ListeningCount * QueuedAtStopCapacity];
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
  net::Socket listening = OpenListeningSocket(port);
  // Listening first: a client that connects as soon as the line shows must not be refused.
  net::ListenSocket(listening, ListenBacklog);
  net::SetNonBlocking(listening);
  // Port 0 lets the system choose: IPv6 then takes the port IPv4 was given, so that both
  // families share one port.
  RetryOfIPv6.port = port != 0 ? port : net::LocalPort(listening);
  net::IPv6Bind ipv6Result;
  // Before root is given up: a port below 1024 needs it.
  net::Socket listeningIPv6 = OpenIPv6Door(RetryOfIPv6.port, ipv6Result);
  // A daemon that keeps root must not serve.
  if (!sys::process::GiveUpRoot()) EndForRoot();
  if (!OpenTheDoors(listening, listeningIPv6)) {
    net::NetClose(listening);
    if (net::IsValidSocket(listeningIPv6)) net::NetClose(listeningIPv6);
    return;
  }
  WriteLogLine(text::ShortText("Relmark Server Active - Default port = [") + Argument1 + "]");
  // A host without IPv6 is served on IPv4 without a word about it.
  if (ipv6Result == net::IPv6Bind::Failed) NoteIPv6Failure();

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
    net::StopListening(listening);
  }
}

bool ServingAfterStop() {
  return ServerListening.load(std::memory_order_acquire) && !ServerFinished.load(std::memory_order_acquire);
}

}  // namespace server
