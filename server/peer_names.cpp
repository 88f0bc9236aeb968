// The five-entry peer name cache. Failures are not remembered, so an address without a
// name is asked of the platform again on every connection; a name holding a control
// byte counts as a failure.
#include "server/peer_names.h"

namespace server {

PeerNameTable PeerNameCache;
PeerLookupFunction PeerLookup = PlatformPeerLookup;
PeerLookupIPv6Function PeerLookupIPv6 = PlatformPeerLookupIPv6;

namespace {

// Backspaces, escapes or a bell in a name would act on the screen it is logged to.
bool IsHostName(const text::ShortText& name) {
  for (int i = 1; i <= name.Length(); ++i) {
    const uint8_t byte = name.At(i);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool LookUp(const net::PeerAddress& address, text::ShortText& name) {
  if (address.family == net::Family::IPv6) return PeerLookupIPv6(net::IPv6Of(address), name);
  return PeerLookup(net::IPv4Of(address), name);
}

}  // namespace

void ClearPeerNameCache() { PeerNameCache = PeerNameTable{}; }

text::ShortText ResolvePeerName(const net::PeerAddress& address) {
  PeerNameTable& table = PeerNameCache;
  for (int i = 0; i < table.filled; ++i)
    if (net::SamePeer(table.entries[i].address, address)) return table.entries[i].name;

  text::ShortText name;
  if (!LookUp(address, name) || !IsHostName(name)) return net::AddressText(address);

  int kept = table.filled < PeerNameCacheSize ? table.filled : PeerNameCacheSize - 1;
  for (int i = kept; i > 0; --i) table.entries[i] = table.entries[i - 1];
  table.entries[0].address = address;
  table.entries[0].name = name;
  if (table.filled < PeerNameCacheSize) ++table.filled;
  return table.entries[0].name;
}

text::ShortText ResolvePeerName(net::IPv4Address address) { return ResolvePeerName(net::IPv4Peer(address)); }

}  // namespace server
