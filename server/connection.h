// Inside the request server: a connection accepted, its request line, its answer.
#pragma once

#include <cstdint>

#include "net/net.h"
#include "text/short_text.h"

namespace server {

// Every member starts as zero, so that tables of them in static storage are zero pages
// that stay untouched until used; each connection made is given its socket.
struct Connection {
  net::Socket socket{};
  net::PeerAddress peer;
};

// A connection waiting in the queue, or one with an invalid socket when there is none now.
Connection AcceptQueued(net::Socket listening);
// "Request from: " and the peer's address, with its name after it when it has one.
void WriteRequestLine(const net::PeerAddress& peer, const text::ShortText& name);
// The answer to the first `count` bytes a client sent; its line is the caller's.
void SendAnswer(net::Socket connection, const uint8_t* received, int32_t count);

}  // namespace server
