// The server's wait over select, with the one-shot reports of the POSIX side: a socket
// reported is left out of the next waits until it is rearmed.
#include "net/net_types_win32.h"
#define FD_SETSIZE net::WaitSetCapacity
#include <winsock2.h>

#include "net/net.h"

namespace net {

namespace {

struct Entry {
  SOCKET socket;
  bool used;
  bool armed;
};
Entry Entries[WaitSetCapacity];
uint32_t KeysEnd = 0;  // past the last key in use
fd_set Waited;

}  // namespace

bool OpenWaitSet(bool many) {
  (void)many;
  return true;
}

bool WaitSetAdd(uint32_t key, Socket socket) {
  if (key >= static_cast<uint32_t>(WaitSetCapacity)) return false;
  Entries[key] = {static_cast<SOCKET>(socket), true, true};
  if (key >= KeysEnd) KeysEnd = key + 1;
  return true;
}

namespace {

void Arm(uint32_t key, Socket socket, bool armed) {
  if (key < KeysEnd && Entries[key].used && Entries[key].socket == static_cast<SOCKET>(socket))
    Entries[key].armed = armed;
}

}  // namespace

void WaitSetRearm(uint32_t key, Socket socket) { Arm(key, socket, true); }

void WaitSetDisarm(uint32_t key, Socket socket) { Arm(key, socket, false); }

void WaitSetRemove(uint32_t key, Socket socket) {
  (void)socket;
  if (key >= KeysEnd) return;
  Entries[key] = {};
  while (KeysEnd > 0 && !Entries[KeysEnd - 1].used) --KeysEnd;
}

int32_t WaitSetWait(uint32_t* keys, int32_t room, int32_t timeoutMs) {
  FD_ZERO(&Waited);
  for (uint32_t key = 0; key < KeysEnd; ++key)
    if (Entries[key].used && Entries[key].armed) FD_SET(Entries[key].socket, &Waited);
  // select with no socket at all fails at once instead of waiting.
  if (Waited.fd_count == 0) {
    if (timeoutMs >= 0) Sleep(static_cast<DWORD>(timeoutMs));
    return 0;
  }
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored by Windows Sockets; no time-out waits without limit.
  const int ready = select(0, &Waited, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
  if (ready <= 0) return ready < 0 ? -1 : 0;
  int32_t count = 0;
  for (uint32_t key = 0; key < KeysEnd && count < room; ++key) {
    Entry& entry = Entries[key];
    if (!entry.used || !entry.armed || !FD_ISSET(entry.socket, &Waited)) continue;
    entry.armed = false;
    keys[count++] = key;
  }
  return count;
}

}  // namespace net
