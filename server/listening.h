// Inside the request server: the listening sockets that the loop waits on and the stop
// shuts, and the server's own ones, opened and tried again until every family listens.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/net.h"
#include "net/passed_sockets.h"

namespace server {

constexpr int ListenBacklog = 5;

// The listening sockets, in the order the connection loop waits on them: the server's own
// take one slot per family, passed ones one each as they were passed.
constexpr int MaxListening = net::PassedSocketCapacity;
constexpr net::Family OwnFamilies[] = {net::Family::IPv4, net::Family::IPv6};
constexpr int OwnCount = sizeof OwnFamilies / sizeof OwnFamilies[0];
constexpr int IPv4Slot = 0;
constexpr int IPv6Slot = 1;
static_assert(OwnFamilies[IPv4Slot] == net::Family::IPv4 && OwnFamilies[IPv6Slot] == net::Family::IPv6);

// The listening sockets themselves are shared with the stop (Shared in server_state.h).
// A listening socket for a signal that ends the process, read without the lock.
struct SocketAtEnd : std::atomic<net::Socket> {
  constexpr SocketAtEnd() : std::atomic<net::Socket>(net::InvalidSocket) {}
};
static_assert(std::atomic<net::Socket>::is_always_lock_free);

// Set before any thread starts, never changed.
inline bool ServingPassed() { return net::Passed.count > 0; }

// The port asked for (0 lets the system choose), before the first attempt; with passed
// sockets, nothing of the server's own is bound or tried again.
void SetOwnPort(uint16_t port);
// One attempt at every family of the server's own that does not listen yet, IPv4 first;
// what listens now is in `opened`.
void OpenListeningSockets(net::Socket (&opened)[OwnCount]);
// Whether a family of the server's own still waits for its port.
bool RetryPending();
// Whether a later attempt needs the capability to bind the port asked for.
bool RetryNeedsPrivilege();
// The new sockets made the ones served and shut by the stop; false when the stop came
// first (they are closed then). The same for the sockets a service manager passed.
bool PublishListening(const net::Socket (&opened)[OwnCount]);
bool PublishPassed();
// After an attempt whose sockets were published (false: the stop came first), what came
// of it is told and the next attempt timed; false once the stop has begun.
bool AfterAttempt(bool published);
// The attempt after a failure; false once the stop has begun.
bool RetryListening();
// How long until the next attempt, or -1 when none is due.
int32_t RetryWaitMs();

}  // namespace server
