// The request server's loop, on a thread of its own: every connection of both ways of
// serving, from the accept to the close, until the stop's last one.
#pragma once

namespace server {

// The server thread's body; it never returns while the process runs on.
void ServeRequests();

}  // namespace server
