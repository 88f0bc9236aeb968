// Reverse lookup through Windows Sockets' gethostbyaddr; blocking, as the server expects.
#include <winsock.h>

#include <cstring>

#include "server/peer_names.h"

namespace server {

bool PlatformPeerLookup(net::IPv4Address address, text::ShortText& name) {
  const hostent* host = gethostbyaddr(reinterpret_cast<const char*>(&address), sizeof address, AF_INET);
  if (host == nullptr || host->h_name == nullptr) return false;
  // Only the official name is read, and at once: the next call reuses the entry.
  name.Assign(host->h_name, strnlen(host->h_name, text::MaxTextLength));
  return true;
}

// Windows Sockets 1.1 has no IPv6 peers.
bool PlatformPeerLookupIPv6(const net::IPv6Address&, text::ShortText&) { return false; }

}  // namespace server
