// The peer name table's names, entry 1 (newest) first, for tests that check its order.
#pragma once

#include <string>
#include <vector>

#include "server/peer_names.h"

namespace support {

inline std::vector<std::string> CachedPeerNames() {
  std::vector<std::string> names;
  for (int i = 0; i < server::PeerNameCache.filled; ++i)
    names.emplace_back(server::PeerNameCache.entries[i].name.View());
  return names;
}

}  // namespace support
