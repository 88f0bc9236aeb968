// Inside the request server: what the stop leaves for the server thread to finish.
#pragma once

namespace server {

// The connections the stop took from the queues, answered, and the listening sockets
// closed; BusyFlag clears once that is done.
void FinishAfterStop();

}  // namespace server
