// Room made fairly: of the source holding the most connections past their pause, an
// answered one first, then its oldest; a lone client that is slow to send is left alone
// however many addresses one IPv6 network floods from. The same on every build (Win32
// under wine).
#include <vector>

#include <gtest/gtest.h>

#include "server/server_state.h"
#include "server/slots.h"
#include "support/addresses.h"

namespace {

using server::Phase;
using support::IPv6PeerOfGroups;

net::PeerAddress V4(uint8_t last) { return net::IPv4Peer(support::FromMemoryBytes(192, 0, 2, last)); }
net::PeerAddress Flooder(uint16_t host) { return IPv6PeerOfGroups({0x2001, 0xdb8, 0, 7, 0, 0, 0, host}); }
net::PeerAddress LinkLocal(uint16_t host) { return IPv6PeerOfGroups({0xfe80, 0, 0, 0, 0, 0, 0, host}, 2); }

struct Held {
  net::PeerAddress peer;
  Phase phase;
  int64_t acceptedAtMs;
};

class RoomMaking : public testing::Test {
 protected:
  void TearDown() override { Fill({}); }
  static void Fill(const std::vector<Held>& held) {
    for (int i = 0; i < server::Loop.slotsEnd; ++i) server::Slots[i] = server::Slot{};
    for (size_t i = 0; i < held.size(); ++i) {
      server::Slot& slot = server::Slots[i];
      slot.peer = held[i].peer;
      slot.state.phase = held[i].phase;
      slot.acceptedAtMs = held[i].acceptedAtMs;
    }
    server::Loop.slotsEnd = static_cast<int>(held.size());
  }
};

TEST_F(RoomMaking, TheSourceHoldingTheMostGivesWay) {
  const Phase W = Phase::Waiting, D = Phase::Draining, P = Phase::Pausing;
  const struct {
    const char* what;
    std::vector<Held> held;
    int chosen;  // the slot closed, -1 for none
  } cases[] = {
      {"none past its pause", {{V4(1), P, 0}, {V4(2), P, 1}}, -1},
      {"the oldest of the address with the most", {{V4(9), W, 0}, {V4(1), W, 5}, {V4(1), W, 3}, {V4(1), W, 4}}, 2},
      {"an answered one before an older silent one", {{V4(1), W, 0}, {V4(1), D, 9}}, 1},
      {"a tie: the one waiting longest", {{V4(1), W, 5}, {V4(2), W, 4}}, 1},
      {"one /64 from many addresses, not the lone slow client",
       {{V4(9), W, 0}, {Flooder(1), W, 10}, {Flooder(2), W, 11}, {Flooder(3), W, 12}}, 1},
      {"link-local hosts each on their own",
       {{LinkLocal(1), W, 0}, {LinkLocal(2), W, 1}, {LinkLocal(3), W, 2}, {V4(1), W, 5}, {V4(1), W, 6}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(c.held);
    EXPECT_EQ(server::RoomCandidate(), c.chosen);
  }
}

}  // namespace
