// The server's wait: over epoll for many sockets, where what sits idle costs nothing per
// wait and the kernel hands back only what is ready; over poll for the few of one
// connection at a time, where a change of the set costs no call. Every socket is added
// one-shot, so that one seen readable is not reported again and again while its
// connection is not ready to read it.
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "net/net.h"
#include "system/reserved.h"

namespace net {

namespace {

int WaitSet = -1;
constexpr int ReportedEach = 1024;
// Set aside at start (system/reserved.h): a wait writes only what it reports.
epoll_event* const Reported = sys::ReserveZeroed<epoll_event>(ReportedEach);

bool Change(int operation, uint32_t key, Socket socket, uint32_t events = EPOLLIN | EPOLLONESHOT) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  return epoll_ctl(WaitSet, operation, socket, &event) == 0;
}

// The few sockets waited on by poll.
bool Few = false;
struct Entry {
  uint32_t key;
  Socket socket;
  bool armed;
};
constexpr int FewCapacity = 16;
Entry Entries[FewCapacity];
int EntryCount = 0;

Entry* EntryOf(uint32_t key) {
  for (int i = 0; i < EntryCount; ++i)
    if (Entries[i].key == key) return &Entries[i];
  return nullptr;
}

int32_t WaitFew(uint32_t* keys, int32_t room, int32_t timeoutMs) {
  pollfd waits[FewCapacity];
  int armed[FewCapacity];
  int count = 0;
  for (int i = 0; i < EntryCount; ++i)
    if (Entries[i].armed) {
      armed[count] = i;
      waits[count++] = {Entries[i].socket, POLLIN, 0};
    }
  int ready = 0;
  do ready = poll(waits, static_cast<nfds_t>(count), timeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ready;
  int32_t reported = 0;
  for (int i = 0; i < count && reported < room; ++i) {
    if (waits[i].revents == 0) continue;
    Entries[armed[i]].armed = false;
    keys[reported++] = Entries[armed[i]].key;
  }
  return reported;
}

}  // namespace

bool OpenWaitSet(bool many) {
  Few = !many;
  if (Few || WaitSet >= 0) return true;
  WaitSet = epoll_create1(EPOLL_CLOEXEC);
  return WaitSet >= 0;
}

bool WaitSetAdd(uint32_t key, Socket socket) {
  if (!Few) return Change(EPOLL_CTL_ADD, key, socket);
  Entry* entry = EntryOf(key);
  if (entry == nullptr && EntryCount == FewCapacity) return false;
  if (entry == nullptr) entry = &Entries[EntryCount++];
  *entry = {key, socket, true};
  return true;
}

void WaitSetRearm(uint32_t key, Socket socket) {
  if (!Few) {
    Change(EPOLL_CTL_MOD, key, socket);
  } else if (Entry* entry = EntryOf(key)) {
    entry->armed = true;
  }
}

void WaitSetDisarm(uint32_t key, Socket socket) {
  if (!Few) {
    Change(EPOLL_CTL_MOD, key, socket, EPOLLONESHOT);
  } else if (Entry* entry = EntryOf(key)) {
    entry->armed = false;
  }
}

// A descriptor's close takes it out of epoll by itself, and one left open is reported at
// most once more: it is never rearmed.
void WaitSetRemove(uint32_t key, Socket socket) {
  (void)socket;
  if (!Few) return;
  Entry* entry = EntryOf(key);
  if (entry != nullptr) *entry = Entries[--EntryCount];
}

int32_t WaitSetWait(uint32_t* keys, int32_t room, int32_t timeoutMs) {
  if (Few) return WaitFew(keys, room, timeoutMs);
  if (room > ReportedEach) room = ReportedEach;
  int ready = 0;
  do ready = epoll_wait(WaitSet, Reported, room, timeoutMs);
  while (ready < 0 && errno == EINTR);
  for (int i = 0; i < ready; ++i) keys[i] = static_cast<uint32_t>(Reported[i].data.u64);
  return ready;
}

}  // namespace net
