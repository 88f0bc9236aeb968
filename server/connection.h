// Inside the request server: one connection, from its accept to its close.
#pragma once

#include <cstdint>

#include "net/net.h"
#include "text/short_text.h"

namespace server {

struct Connection {
  net::Socket socket;
  net::PeerAddress peer;
};

// A connection waiting in the queue, or one with an invalid socket when there is none now.
Connection AcceptQueued(net::Socket listening);
// "Request from: " and the peer's address, with its name after it when it has one.
void WriteRequestLine(const net::PeerAddress& peer, const text::ShortText& name);
// The answer to the first `count` bytes a client sent, sent and logged.
void SendAnswer(net::Socket connection, const uint8_t* received, int32_t count);

// The request line logged, the answer sent and the connection closed in order.
// `lookupWaitMs` bounds the peer's name lookup. After the stop, a connection that has
// sent nothing when its turn comes is closed at once.
void ServeAndClose(const Connection& connection, int32_t lookupWaitMs, bool afterStop);

}  // namespace server
