// The request server's first steps: taken on the main thread while the process has one
// thread, and what the server thread tells of them.
#pragma once

#include <cstdint>

namespace server {

// The first steps, taken while the process has one thread, so that every thread started
// later has no privilege: argument 1 read, the network started, the first attempt at the
// listening sockets (a port below 1024 needs root), the reply file held, and root given
// up. Nothing is written yet: the server thread writes what came of it (BeginServing).
// Without arguments, or with one that asks for the usage text, it does nothing.
void PrepareToServe(int argumentCount, char** arguments);
// Whether PrepareToServe left no privilege behind; nothing is read with root's rights.
bool RootGivenUp();
// On the server thread: what came of the start-up, told. It ends the process when root
// could not be given up, and leaves the thread waiting when the network did not start.
// Then the first sockets are served; false when the stop came first.
bool BeginServing();
// With --parallel, the descriptors the process may hold, once raised; -1 when unknown or
// unlimited by descriptors.
int64_t DescriptorLimit();

}  // namespace server
