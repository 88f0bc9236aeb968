// Reverse lookup through the system resolver, on worker threads, so that the server waits
// only as long as it chooses: a lookup not answered in time is left to finish alone and
// its late answer dropped. At most LookupWorkers lookups are in flight; with every
// worker busy, a lookup fails at once instead of piling up threads.
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "server/peer_names.h"
#include "system/lock.h"
#include "system/process.h"

namespace server {

namespace {

// Each worker keeps a thread (64 kB of stack, mostly never touched) once started.
constexpr int LookupWorkers = 3;

enum class SlotState : uint8_t {
  Idle,       // the worker waits for a question
  Asked,      // a question is there, not yet taken
  Running,    // the worker is in the resolver
  Answered,   // the answer waits for the server
  Abandoned,  // the server gave up waiting: the answer will be dropped
};

struct LookupSlot {
  bool started = false;
  SlotState state = SlotState::Idle;
  sockaddr_storage peer{};
  socklen_t length = 0;
  bool found = false;
  text::ShortText name;
};

sys::Lock SlotsLock;
pthread_cond_t SlotsChanged;
pthread_once_t SlotsReady = PTHREAD_ONCE_INIT;
LookupSlot Slots[LookupWorkers];

// Waits measured on the monotonic clock: a change of the wall clock must not stretch them.
void MakeCondition() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&SlotsChanged, &attributes);
  pthread_condattr_destroy(&attributes);
}

bool NameOf(const sockaddr_storage& peer, socklen_t length, text::ShortText& name) {
  char host[NI_MAXHOST];
  // NI_NAMEREQD: no name is no name, not the address text in its place.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return false;
  name.Assign(host, strnlen(host, sizeof host));
  return true;
}

template <int Index>
void Work() {
  LookupSlot& slot = Slots[Index];
  for (;;) {
    sockaddr_storage peer;
    socklen_t length;
    {
      std::lock_guard<sys::Lock> lock(SlotsLock);
      while (slot.state != SlotState::Asked) pthread_cond_wait(&SlotsChanged, &SlotsLock.mutex);
      slot.state = SlotState::Running;
      peer = slot.peer;
      length = slot.length;
    }
    text::ShortText name;
    const bool found = NameOf(peer, length, name);
    std::lock_guard<sys::Lock> lock(SlotsLock);
    if (slot.state == SlotState::Abandoned) {
      slot.state = SlotState::Idle;
    } else {
      slot.found = found;
      slot.name = name;
      slot.state = SlotState::Answered;
    }
    pthread_cond_broadcast(&SlotsChanged);
  }
}

void (*const Workers[LookupWorkers])() = {Work<0>, Work<1>, Work<2>};

socklen_t PlatformAddress(const net::PeerAddress& address, sockaddr_storage& peer) {
  peer = {};
  if (address.family == net::Family::IPv6) {
    auto& six = reinterpret_cast<sockaddr_in6&>(peer);
    six.sin6_family = AF_INET6;
    std::memcpy(&six.sin6_addr, address.bytes, sizeof six.sin6_addr);
    six.sin6_scope_id = address.zone;
    return sizeof six;
  }
  auto& four = reinterpret_cast<sockaddr_in&>(peer);
  four.sin_family = AF_INET;
  std::memcpy(&four.sin_addr, address.bytes, sizeof four.sin_addr);
  return sizeof four;
}

// An idle worker, started ones first; -1 when every worker is busy or none can be started.
int IdleWorker() {
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < LookupWorkers; ++i) {
      LookupSlot& slot = Slots[i];
      if (slot.state != SlotState::Idle || slot.started != (pass == 0)) continue;
      if (!slot.started && sys::process::StartThread(Workers[i]) != 0) return -1;
      slot.started = true;
      return i;
    }
  return -1;
}

timespec MonotonicAfter(int32_t milliseconds) {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  const long nanoseconds = at.tv_nsec + (milliseconds % 1000) * 1000000L;
  at.tv_sec += milliseconds / 1000 + nanoseconds / 1000000000L;
  at.tv_nsec = nanoseconds % 1000000000L;
  return at;
}

}  // namespace

bool PlatformPeerLookup(const net::PeerAddress& address, int32_t waitMs, text::ShortText& name) {
  pthread_once(&SlotsReady, MakeCondition);
  const timespec giveUpAt = MonotonicAfter(waitMs);
  std::lock_guard<sys::Lock> lock(SlotsLock);
  const int worker = IdleWorker();
  if (worker < 0) return false;
  LookupSlot& slot = Slots[worker];
  slot.length = PlatformAddress(address, slot.peer);
  slot.state = SlotState::Asked;
  pthread_cond_broadcast(&SlotsChanged);
  while (slot.state == SlotState::Asked || slot.state == SlotState::Running)
    if (pthread_cond_timedwait(&SlotsChanged, &SlotsLock.mutex, &giveUpAt) == ETIMEDOUT) break;
  if (slot.state == SlotState::Answered) {
    slot.state = SlotState::Idle;
    if (slot.found) name = slot.name;
    return slot.found;
  }
  // Not taken yet: the question is withdrawn. Taken: the worker drops its answer.
  slot.state = slot.state == SlotState::Asked ? SlotState::Idle : SlotState::Abandoned;
  return false;
}

}  // namespace server
