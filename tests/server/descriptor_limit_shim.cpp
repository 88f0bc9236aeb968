// Preloaded into the program by a test: accept finds no descriptor once 100 are open, as
// a descriptor limit of 100 would, whatever limit the program set itself; the client
// stays in the queue.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int Limit = 100;

// The lowest free descriptor is the count of those open below it.
bool LimitReached() {
  const int probe = dup(0);
  if (probe < 0) return true;
  close(probe);
  return probe >= Limit;
}

}  // namespace

extern "C" int accept4(int socket, sockaddr* address, socklen_t* length, int flags) {
  using Accept = int (*)(int, sockaddr*, socklen_t*, int);
  static const Accept real = reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "accept4"));
  if (LimitReached()) {
    errno = EMFILE;
    return -1;
  }
  return real(socket, address, length, flags);
}
