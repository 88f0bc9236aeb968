// Reverse lookup through Windows Sockets' gethostbyaddr. It blocks for as long as the
// resolver tries: Windows Sockets 1.1 offers no bound of the caller's own.
#include <winsock.h>

#include <cstring>

#include "server/peer_names.h"

namespace server {

// Windows Sockets 1.1 has no IPv6 peers.
bool PlatformPeerLookup(const net::PeerAddress& address, int32_t, text::ShortText& name) {
  if (address.family != net::Family::IPv4) return false;
  const net::IPv4Address four = net::IPv4Of(address);
  const hostent* host = gethostbyaddr(reinterpret_cast<const char*>(&four), sizeof four, AF_INET);
  if (host == nullptr || host->h_name == nullptr) return false;
  // Only the official name is read, and at once: the next call reuses the entry.
  name.Assign(host->h_name, strnlen(host->h_name, text::MaxTextLength));
  return true;
}

}  // namespace server
