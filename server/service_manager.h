// What a service manager is told of the server, in its words (sys::notify carries them):
// every status the server gives, ready, and stopping. The watchdog's pings are the loop's
// pace and stay in the loop.
#pragma once

#include "text/short_text.h"

namespace server {

// After an attempt at the listening sockets that serves them all, or all but IPv6
// (`ipv6Retrying`): the port and the families served. The first time it says ready too.
void TellManagerServing(bool first, bool ipv6Retrying);
// After an attempt that left IPv4 without its port.
void TellManagerRetrying();
// The network interface did not start: a start that never comes is not waited for.
void TellManagerNoNetwork();
// What the reply file's reading found wrong (empty: nothing), said after every status
// from now on: clients get empty lines meanwhile.
void TellManagerReplyFileTrouble(const text::ShortText& trouble);
void TellManagerStopping();

}  // namespace server
