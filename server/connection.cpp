// A connection as the loop takes it, the request line that logs it, and its answer.
#include "server/connection.h"

#include "server/answer.h"
#include "server/log_line.h"
#include "server/reply_file.h"

namespace server {

Connection AcceptQueued(net::Socket listening) {
  Connection next{net::InvalidSocket, {}};
  next.socket = net::AcceptPeer(listening, next.peer);
  return next;
}

void WriteRequestLine(const net::PeerAddress& peer, const text::ShortText& name) {
  const text::ShortText address = net::AddressText(peer);
  // Joined in place: one line, with no copy of it for each piece.
  text::ShortText request("Request from: ");
  request += address;
  if (!(name == address)) {
    request += " [";
    request += name;
    request += ']';
  }
  WriteLogLine(request);
}

void SendAnswer(net::Socket connection, const uint8_t* received, int32_t count) {
  text::ShortText answer = BuildAnswer(received, count, ReplyLines);
  net::Send(connection, answer.bytes, answer.length, 0);
}

}  // namespace server
