// The request server: one connection at a time, each logged, answered once and closed.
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
    process::SleepMs(BindRetryMs);
  }
}

void ServeConnection(net::Socket connection, net::IPv4Address peerAddress) {
  text::ShortText address = net::AddressText(peerAddress);
  text::ShortText request = text::ShortText("Request from: ") + address;
  text::ShortText name = ResolvePeerName(peerAddress);
  if (!(name == address)) request = request + " [" + name + "]";
  WriteLogLine(request);

  process::SleepMs(RequestPauseMs);
  // A client that sends nothing is treated, after the time-out, as one that closed.
  if (net::WaitReadable(connection, ReceiveTimeoutMs) == 0) return;
  uint8_t received[ReceiveBufferSize];
  int32_t count = net::Receive(connection, received, sizeof received, 0);
  if (count <= 0) return;

  text::ShortText answer = BuildAnswer(received, count, ReplyLines);
  net::Send(connection, answer.bytes, answer.length, 0);
  WriteLogLine("Sending Message: ");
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
  WriteLogLine(text::ShortText("Relmark Server Active - Default port = [") + Argument1 + "]");
  if (!process::GiveUpRoot()) WriteLogLine("Unable to give up root - serving as root!");

  for (;;) {
    net::SocketAddress peer{};
    int32_t length = sizeof peer;
    BusyFlag.store(false, std::memory_order_release);
    net::Socket connection = net::AcceptConnection(listening, peer, length);
    BusyFlag.store(true, std::memory_order_release);
    if (connection < 0) {
      // A lasting failure (no descriptors left, say) must not spin the processor.
      process::SleepMs(AcceptFailurePauseMs);
      continue;
    }
    ServeConnection(connection, peer.address);
    net::NetClose(connection);
  }
}

}  // namespace server
