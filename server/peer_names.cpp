// The five-entry peer name cache. It keeps names alone: a failure (no name, a name holding
// a control byte, one that came too late) is not kept here, and only the lookup pool
// remembers, for a minute, the peers whose lookup failed or timed out.
#include "server/peer_names.h"

namespace server {

PeerNameTable PeerNameCache;
PeerLookupFunction PeerLookup = PlatformPeerLookup;

namespace {

// Backspaces, escapes or a bell in a name would act on the screen it is logged to.
bool IsHostName(const text::ShortText& name) {
  for (int i = 1; i <= name.Length(); ++i) {
    const uint8_t byte = name.At(i);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

void ClearPeerNameCache() { PeerNameCache = PeerNameTable{}; }

bool CachedPeerName(const net::PeerAddress& address, text::ShortText& name) {
  const PeerNameTable& table = PeerNameCache;
  for (int i = 0; i < table.filled; ++i)
    if (net::SamePeer(table.entries[i].address, address)) {
      name = table.entries[i].name;
      return true;
    }
  if (!PeerLookupFailedLately(address)) return false;
  name = net::AddressText(address);
  return true;
}

text::ShortText NameFromLookup(const net::PeerAddress& address, bool found, const text::ShortText& name) {
  if (!found || !IsHostName(name)) return net::AddressText(address);
  PeerNameTable& table = PeerNameCache;
  int kept = table.filled < PeerNameCacheSize ? table.filled : PeerNameCacheSize - 1;
  for (int i = kept; i > 0; --i) table.entries[i] = table.entries[i - 1];
  table.entries[0].address = address;
  table.entries[0].name = name;
  if (table.filled < PeerNameCacheSize) ++table.filled;
  return table.entries[0].name;
}

text::ShortText ResolvePeerName(const net::PeerAddress& address, int32_t waitMs) {
  text::ShortText name;
  if (CachedPeerName(address, name)) return name;
  const bool found = waitMs > 0 && PeerLookup(address, waitMs, name);
  return NameFromLookup(address, found, name);
}

}  // namespace server
