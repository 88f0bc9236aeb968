// The server's wait over epoll: what sits idle costs nothing per wait, and the kernel
// hands back only what is ready. Every socket is added one-shot, so that one seen
// readable is not reported again and again while its connection is not ready to read it.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "net/net.h"

namespace net {

namespace {

int WaitSet = -1;
constexpr int ReportedEach = 1024;
epoll_event Reported[ReportedEach];

bool Change(int operation, uint32_t key, Socket socket) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = key;
  return epoll_ctl(WaitSet, operation, socket, &event) == 0;
}

}  // namespace

bool OpenWaitSet() {
  if (WaitSet < 0) WaitSet = epoll_create1(EPOLL_CLOEXEC);
  return WaitSet >= 0;
}

bool WaitSetAdd(uint32_t key, Socket socket) { return Change(EPOLL_CTL_ADD, key, socket); }

void WaitSetRearm(uint32_t key, Socket socket) { Change(EPOLL_CTL_MOD, key, socket); }

// A descriptor's close takes it out of the set by itself, and one left open is reported
// at most once more: it is never rearmed.
void WaitSetRemove(uint32_t key, Socket socket) {
  (void)key;
  (void)socket;
}

int32_t WaitSetWait(uint32_t* keys, int32_t room, int32_t timeoutMs) {
  if (room > ReportedEach) room = ReportedEach;
  int ready = 0;
  do ready = epoll_wait(WaitSet, Reported, room, timeoutMs);
  while (ready < 0 && errno == EINTR);
  for (int i = 0; i < ready; ++i) keys[i] = static_cast<uint32_t>(Reported[i].data.u64);
  return ready;
}

}  // namespace net
