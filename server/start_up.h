// Inside the request server: the server thread's first steps, on what PrepareToServe left.
#pragma once

#include <cstdint>

namespace server {

// What came of the start-up, told: it ends the process when root could not be given up,
// and leaves the thread waiting when the network did not start. Then the first sockets
// are served; false when the stop came first.
bool BeginServing();
// With --parallel, the descriptors the process may hold, once raised; -1 when unknown or
// unlimited by descriptors.
int64_t DescriptorLimit();

}  // namespace server
