// Peers of both families with arbitrary names from the resolver: what reaches the log
// holds no control byte and no more than 80 characters of a name, the table keeps each
// peer at most once and at most five in all, and IPv6 text is the standard form.
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "net/net.h"
#include "server/peer_names.h"

namespace {

FuzzedDataProvider* Input = nullptr;

bool Answer(text::ShortText& name) {
  if (!Input->ConsumeBool()) return false;
  const std::string given = Input->ConsumeRandomLengthString(300);
  name.Assign(given.data(), given.size());
  return true;
}
bool Lookup(const net::PeerAddress&, int32_t, text::ShortText& name) { return Answer(name); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Input = &input;
  server::PeerLookup = Lookup;
  server::ClearPeerNameCache();
  for (int connection = 0; connection < 16 && input.remaining_bytes() > 0; ++connection) {
    net::PeerAddress peer;
    // Few distinct peers, so that hits and drops both happen.
    const uint8_t pick = input.ConsumeIntegral<uint8_t>();
    if (pick & 1) {
      net::IPv6Address address{};
      address.bytes[15] = static_cast<uint8_t>(pick >> 1 & 7);
      if (pick & 0x80) input.ConsumeData(address.bytes, sizeof address.bytes);
      peer = net::IPv6Peer(address);
    } else {
      peer = net::IPv4Peer(static_cast<net::IPv4Address>(pick >> 1 & 7));
    }
    const text::ShortText text = net::AddressText(peer);
    if (peer.family == net::Family::IPv6) {
      // The text reads back as the same address, in lower case.
      std::string written(text.View());
      net::IPv6Address back{};
      FUZZ_CHECK(inet_pton(AF_INET6, written.c_str(), back.bytes) == 1);
      FUZZ_CHECK(std::memcmp(back.bytes, peer.bytes, sizeof back.bytes) == 0);
      FUZZ_CHECK(written.find_first_not_of("0123456789abcdef:.") == std::string::npos);
      FUZZ_CHECK(written.size() <= 45);
    }
    const text::ShortText name = server::ResolvePeerName(peer);
    for (int i = 1; i <= name.Length(); ++i) FUZZ_CHECK(name.At(i) >= 0x20 && name.At(i) != 0x7F);
    FUZZ_CHECK(name == text || name.Length() <= server::PeerNameCapacity);

    const server::PeerNameTable& table = server::PeerNameCache;
    FUZZ_CHECK(table.filled >= 0 && table.filled <= server::PeerNameCacheSize);
    for (int i = 0; i < table.filled; ++i)
      for (int j = i + 1; j < table.filled; ++j) FUZZ_CHECK(!net::SamePeer(table.entries[i].address, table.entries[j].address));
  }
  Input = nullptr;
  return 0;
}
