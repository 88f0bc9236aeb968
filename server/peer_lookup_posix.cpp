// Reverse lookup through the system resolver; blocking, as the server expects.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "server/peer_names.h"

namespace server {

namespace {

bool NameOf(const sockaddr* peer, socklen_t length, text::ShortText& name) {
  char host[NI_MAXHOST];
  // NI_NAMEREQD: no name is no name, not the address text in its place.
  if (getnameinfo(peer, length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) return false;
  name.Assign(host, strnlen(host, sizeof host));
  return true;
}

}  // namespace

bool PlatformPeerLookup(net::IPv4Address address, text::ShortText& name) {
  struct sockaddr_in peer {};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  return NameOf(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, name);
}

bool PlatformPeerLookupIPv6(const net::IPv6Address& address, text::ShortText& name) {
  struct sockaddr_in6 peer {};
  peer.sin6_family = AF_INET6;
  std::memcpy(&peer.sin6_addr, address.bytes, sizeof peer.sin6_addr);
  return NameOf(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, name);
}

}  // namespace server
