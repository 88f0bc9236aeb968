// Reverse lookup through the system resolver; blocking, as the server expects.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "server/peer_names.h"

namespace server {

bool PlatformPeerLookup(net::IPv4Address address, text::ShortText& name) {
  struct sockaddr_in peer {};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  char host[NI_MAXHOST];
  // NI_NAMEREQD: no name is no name, not the dotted address in its place.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return false;
  name.Assign(host, strnlen(host, sizeof host));
  return true;
}

}  // namespace server
