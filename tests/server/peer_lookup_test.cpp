// The bounded lookup over a resolver that answers when the test lets it: the server
// waits for its bound and no longer, at most three lookups wait in the resolver, and an
// answer that comes too late is dropped. The same on every build (Win32 under wine).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/net.h"
#include "server/peer_names.h"
#include "support/addresses.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for the system resolver: every question waits until the gate opens, then is
// answered "host-<last byte>".
struct GatedResolver {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool open = false;
  static inline int asked = 0;
  static inline int finished = 0;

  static bool Lookup(const net::PeerAddress& peer, text::ShortText& name) {
    std::unique_lock<std::mutex> held(lock);
    ++asked;
    changed.notify_all();
    changed.wait(held, [] { return open; });
    name = text::ShortText("host-") + text::DecimalText(peer.bytes[3]);
    ++finished;
    changed.notify_all();
    return true;
  }
};

net::PeerAddress Peer(uint8_t last) { return net::IPv4Peer(support::FromMemoryBytes(192, 0, 2, last)); }

class BoundedLookup : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> held(GatedResolver::lock);
    GatedResolver::open = false;
    GatedResolver::asked = GatedResolver::finished = 0;
    saved_ = server::ResolverLookup;
    server::ResolverLookup = GatedResolver::Lookup;
  }
  // Every question let through and answered, so that the workers are idle again.
  void TearDown() override {
    std::unique_lock<std::mutex> held(GatedResolver::lock);
    GatedResolver::open = true;
    GatedResolver::changed.notify_all();
    EXPECT_TRUE(GatedResolver::changed.wait_for(held, 10s, [] { return GatedResolver::finished == GatedResolver::asked; }));
    server::ResolverLookup = saved_;
  }

  server::ResolverLookupFunction saved_ = nullptr;

  // The milliseconds a lookup took, and what it gave.
  static double Timed(const net::PeerAddress& peer, int32_t waitMs, bool& found, text::ShortText& name) {
    const auto from = Clock::now();
    found = server::PlatformPeerLookup(peer, waitMs, name);
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  }
};

TEST_F(BoundedLookup, ASilentResolverCostsTheBoundAndNoMoreThanThreeWaitInIt) {
  // Waits a busy machine may add to a bound; never part of what is asserted as fast.
  constexpr double Slack = 1500.0;
  const struct {
    int32_t waitMs;
    bool reachesResolver;  // false: every worker is still in the resolver
  } cases[] = {{server::PeerLookupBoundMs, true}, {300, true}, {300, true}, {300, false}, {300, false}};
  int asked = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("lookup " + std::to_string(i + 1));
    bool found = true;
    text::ShortText name;
    const double tookMs = Timed(Peer(static_cast<uint8_t>(i + 1)), cases[i].waitMs, found, name);
    EXPECT_FALSE(found);
    asked += cases[i].reachesResolver ? 1 : 0;
    if (cases[i].reachesResolver) {
      EXPECT_GE(tookMs, cases[i].waitMs - 20.0);
      EXPECT_LE(tookMs, cases[i].waitMs + Slack);
    } else {
      EXPECT_LT(tookMs, cases[i].waitMs) << "waited although every worker was busy";
    }
    std::unique_lock<std::mutex> held(GatedResolver::lock);
    GatedResolver::changed.wait_for(held, 5s, [&] { return GatedResolver::asked >= asked; });
    EXPECT_EQ(GatedResolver::asked, asked);
  }
}

TEST_F(BoundedLookup, ALateAnswerIsDroppedAndTheNextQuestionGetsItsOwn) {
  bool found = true;
  text::ShortText name;
  Timed(Peer(7), 200, found, name);
  EXPECT_FALSE(found);
  {
    std::unique_lock<std::mutex> held(GatedResolver::lock);
    GatedResolver::open = true;
    GatedResolver::changed.notify_all();
    ASSERT_TRUE(GatedResolver::changed.wait_for(held, 5s, [] { return GatedResolver::finished == 1; }));
  }
  Timed(Peer(8), server::PeerLookupBoundMs, found, name);
  EXPECT_TRUE(found);
  EXPECT_EQ(support::Str(name), "host-8");
}

// Asked without a wait: a question per idle worker, none once all three are busy; an
// answer is taken once there, and the loop told of it; one given up is dropped, and its
// worker is idle again once the resolver lets it go.
TEST_F(BoundedLookup, WithoutAWaitEachAnswerIsTakenOnceOrDropped) {
  static std::atomic<int> told{0};
  told = 0;
  server::PeerLookupAnswered = [] { ++told; };
  int workers[3];
  for (int i = 0; i < 3; ++i) {
    workers[i] = server::AskPeerLookup(Peer(static_cast<uint8_t>(10 + i)));
    ASSERT_GE(workers[i], 0);
  }
  EXPECT_LT(server::AskPeerLookup(Peer(20)), 0) << "a fourth question while three are in the resolver";
  text::ShortText name;
  EXPECT_EQ(server::TakePeerLookup(workers[0], name), server::LookupAnswer::Pending);
  {
    std::unique_lock<std::mutex> held(GatedResolver::lock);
    ASSERT_TRUE(GatedResolver::changed.wait_for(held, 5s, [] { return GatedResolver::asked == 3; }));
  }
  server::GiveUpPeerLookup(workers[2]);
  EXPECT_LT(server::AskPeerLookup(Peer(21)), 0) << "a worker given up is busy until the resolver returns";
  {
    std::unique_lock<std::mutex> held(GatedResolver::lock);
    GatedResolver::open = true;
    GatedResolver::changed.notify_all();
    ASSERT_TRUE(GatedResolver::changed.wait_for(held, 5s, [] { return GatedResolver::finished == 3; }));
  }
  const auto giveUpAt = Clock::now() + 5s;
  while (told < 3 && Clock::now() < giveUpAt) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(told, 3) << "two answers, and the worker given up idle again";
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(server::TakePeerLookup(workers[i], name), server::LookupAnswer::Found);
    EXPECT_EQ(support::Str(name), "host-" + std::to_string(10 + i));
    EXPECT_EQ(server::TakePeerLookup(workers[i], name), server::LookupAnswer::Pending) << "taken twice";
  }
  EXPECT_EQ(server::TakePeerLookup(workers[2], name), server::LookupAnswer::Pending);
  // Every worker idle again.
  for (int i = 0; i < 3; ++i) {
    const int worker = server::AskPeerLookup(Peer(static_cast<uint8_t>(30 + i)));
    EXPECT_GE(worker, 0);
    if (worker >= 0) server::GiveUpPeerLookup(worker);
  }
  server::PeerLookupAnswered = nullptr;
}

}  // namespace
