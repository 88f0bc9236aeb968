// The request server: one connection at a time, each logged, answered once and closed.
// A stop shuts the door at once: no connection is accepted afterwards, connects are
// refused, and the connections already in progress are finished by the usual rules.
#include "console/clock.h"
#include "console/console.h"
#include "net/net.h"
#include "server/answer.h"
#include "server/peer_names.h"
#include "server/process.h"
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
  net::IPv4Address peer;
};

// The listening socket and the stop, as the server and the stop see them together.
process::Lock DoorLock;
net::Socket Listening = net::InvalidSocket;
bool StopBegun = false;
// Clients the system had connected when the stop came: connected, so they are answered.
Connection QueuedAtStop[QueuedAtStopCapacity];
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
    console::SleepMs(BindRetryMs);
  }
}

// A connection waiting in the queue, or one with an invalid socket when there is none now.
Connection AcceptQueued(net::Socket listening) {
  net::SocketAddress peer{};
  int32_t length = sizeof peer;
  net::Socket socket = net::AcceptConnection(listening, peer, length);
  return {socket, peer.address};
}

void ServeConnection(net::Socket connection, net::IPv4Address peerAddress) {
  text::ShortText address = net::AddressText(peerAddress);
  text::ShortText request = text::ShortText("Request from: ") + address;
  text::ShortText name = ResolvePeerName(peerAddress);
  if (!(name == address)) request = request + " [" + name + "]";
  WriteLogLine(request);

  console::SleepMs(RequestPauseMs);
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

// Makes the listening socket the one the stop shuts; false when the stop came first.
bool OpenTheDoor(net::Socket listening) {
  std::lock_guard<process::Lock> lock(DoorLock);
  if (StopBegun) return false;
  Listening = listening;
  ServerListening.store(true, std::memory_order_release);
  return true;
}

// The next connection, or an invalid socket once the stop has begun.
Connection NextConnection(net::Socket listening) {
  for (;;) {
    BusyFlag.store(false, std::memory_order_release);
    // Also woken when the stop shuts the socket.
    net::WaitReadable(listening, -1);
    std::lock_guard<process::Lock> lock(DoorLock);
    if (StopBegun) return {net::InvalidSocket, 0};
    Connection next = AcceptQueued(listening);
    BusyFlag.store(true, std::memory_order_release);
    if (net::IsValidSocket(next.socket)) return next;
    // A client gone before its accept, or a lasting failure (no descriptors left, say),
    // which must not spin the processor.
    console::SleepMs(AcceptFailurePauseMs);
  }
}

void FinishAfterStop(net::Socket listening) {
  Connection queued[QueuedAtStopCapacity];
  int count = 0;
  {
    std::lock_guard<process::Lock> lock(DoorLock);
    for (count = 0; count < QueuedAtStopCount; ++count) queued[count] = QueuedAtStop[count];
  }
  for (int i = 0; i < count; ++i) ServeAndClose(queued[i]);
  net::NetClose(listening);
  BusyFlag.store(false, std::memory_order_release);
  ServerFinished.store(true, std::memory_order_release);
}

[[noreturn]] void EndForRoot() {
  {
    std::lock_guard<process::Lock> lock(ConsoleLock);
    console::ConsoleWriteLine("Unable to give up root - Relmark ended!");
    console::ReleaseTerminal();
  }
  // Once the terminal is back: on a terminal, standard error is the screen itself.
  process::ReportGiveUpRootFailure();
  process::EndProcess(FailureExitCode);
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
  // A daemon that keeps root must not serve.
  if (!process::GiveUpRoot()) EndForRoot();
  if (!OpenTheDoor(listening)) {
    net::NetClose(listening);
    return;
  }
  WriteLogLine(text::ShortText("Relmark Server Active - Default port = [") + Argument1 + "]");

  for (;;) {
    Connection connection = NextConnection(listening);
    if (!net::IsValidSocket(connection.socket)) break;
    ServeAndClose(connection);
  }
  FinishAfterStop(listening);
}

// A handshake still under way between the last accept here and the shutdown (on
// loopback a matter of microseconds) is reset: the system offers no way to refuse new
// clients while it completes those begun.
void StopAccepting() {
  std::lock_guard<process::Lock> lock(DoorLock);
  StopBegun = true;
  if (!net::IsValidSocket(Listening)) return;
  while (QueuedAtStopCount < QueuedAtStopCapacity) {
    Connection queued = AcceptQueued(Listening);
    if (!net::IsValidSocket(queued.socket)) break;
    QueuedAtStop[QueuedAtStopCount++] = queued;
  }
  net::StopListening(Listening);
}

bool ServingAfterStop() {
  return ServerListening.load(std::memory_order_acquire) && !ServerFinished.load(std::memory_order_acquire);
}

}  // namespace server
