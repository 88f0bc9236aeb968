// Inside the request server: serving with --parallel.
#pragma once

namespace server {

// Every connection served on its own until the stop, and after it the connections the
// stop took; returns once all are closed and the listening sockets with them.
void ServeInParallel();

}  // namespace server
