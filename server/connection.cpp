// One connection: the request line with the peer's name, a pause, the client's first
// bytes within the time-out, the answer built from them, and an orderly close.
#include "server/connection.h"

#include "server/answer.h"
#include "server/log_line.h"
#include "server/peer_names.h"
#include "server/reply_file.h"
#include "server/request_server.h"
#include "system/clock.h"

namespace server {

namespace {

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

}  // namespace

Connection AcceptQueued(net::Socket listening) {
  Connection next{net::InvalidSocket, {}};
  next.socket = net::AcceptPeer(listening, next.peer);
  return next;
}

void WriteRequestLine(const net::PeerAddress& peer, const text::ShortText& name) {
  text::ShortText address = net::AddressText(peer);
  text::ShortText request = text::ShortText("Request from: ") + address;
  if (!(name == address)) request = request + " [" + name + "]";
  WriteLogLine(request);
}

void SendAnswer(net::Socket connection, const uint8_t* received, int32_t count) {
  text::ShortText answer = BuildAnswer(received, count, ReplyLines);
  net::Send(connection, answer.bytes, answer.length, 0);
  WriteLogLine("Sending Message: ");
}

void ServeAndClose(const Connection& connection, int32_t lookupWaitMs, bool afterStop) {
  WriteRequestLine(connection.peer, ResolvePeerName(connection.peer, lookupWaitMs));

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
  if (count > 0) SendAnswer(connection.socket, received, count);
  CloseOrderly(connection.socket);
}

}  // namespace server
