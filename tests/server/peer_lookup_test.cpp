// The bounded lookup over a resolver that answers when the test lets it: the server
// waits for its bound and no longer, at most three lookups wait in the resolver, one
// peer has one of them at a time and one IPv6 network two, an answer that comes too late
// is dropped, and a peer whose lookup failed is answered at once for a minute. The same on every build (Win32
// under wine).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/net.h"
#include "server/lookup_failures.h"
#include "server/peer_lookup.h"
#include "server/peer_names.h"
#include "support/addresses.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for the system resolver: every question waits until the gate opens, then is
// answered "host-<last byte>", or no name for a last byte of 200 or more.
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
    return peer.bytes[3] < 200;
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

  static void OpenGate() {
    std::lock_guard<std::mutex> held(GatedResolver::lock);
    GatedResolver::open = true;
    GatedResolver::changed.notify_all();
  }
  static bool WaitUntil(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> held(GatedResolver::lock);
    return GatedResolver::changed.wait_for(held, 5s, condition);
  }
  static int Asked() {
    std::lock_guard<std::mutex> held(GatedResolver::lock);
    return GatedResolver::asked;
  }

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

// Connections from one peer come and go while its lookup hangs in the resolver: each
// question gets that one lookup again, given up or not, waited for or not, and the other
// workers stay for other peers. Once the resolver lets go, one answer is taken.
TEST_F(BoundedLookup, OnePeerHoldsOneWorkerWhateverItsConnectionsDo) {
  enum Step { Ask, GiveUp, Wait };
  const struct {
    Step step;
    uint8_t peer;
    char worker;  // the worker the question gets, named by the case: '-' for none
  } steps[] = {
      {Ask, 40, 'a'}, {Ask, 40, 'a'}, {GiveUp, 40, 'a'}, {Ask, 40, 'a'}, {GiveUp, 40, 'a'},
      {Wait, 40, 'a'},  // waited for, and given up at its bound
      {Ask, 41, 'b'}, {Ask, 40, 'a'}, {Ask, 42, 'c'}, {Ask, 43, '-'}, {Ask, 41, 'b'},
  };
  std::map<char, int> workers;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const net::PeerAddress peer = Peer(steps[i].peer);
    if (steps[i].step == GiveUp) {
      server::GiveUpPeerLookup(workers.at(steps[i].worker));
      continue;
    }
    if (steps[i].step == Wait) {
      bool found = true;
      text::ShortText name;
      EXPECT_GE(Timed(peer, 200, found, name), 180.0) << "not waited for";
      EXPECT_FALSE(found);
      continue;
    }
    const int worker = server::AskPeerLookup(peer);
    if (steps[i].worker == '-') {
      EXPECT_LT(worker, 0);
      continue;
    }
    ASSERT_GE(worker, 0);
    if (workers.count(steps[i].worker) == 0) {
      for (const auto& [other, number] : workers) EXPECT_NE(number, worker) << "worker " << other << " again";
      workers[steps[i].worker] = worker;
    }
    EXPECT_EQ(worker, workers[steps[i].worker]);
  }
  ASSERT_TRUE(WaitUntil([] { return GatedResolver::asked == 3; }));
  OpenGate();
  ASSERT_TRUE(WaitUntil([] { return GatedResolver::finished == 3; }));
  text::ShortText name;
  const auto giveUpAt = Clock::now() + 5s;
  for (const char peer : {'a', 'b', 'c'}) {
    server::LookupAnswer answer;
    while ((answer = server::TakePeerLookup(workers[peer], name)) == server::LookupAnswer::Pending &&
           Clock::now() < giveUpAt)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(answer, server::LookupAnswer::Found) << "worker " << peer;
    EXPECT_EQ(server::TakePeerLookup(workers[peer], name), server::LookupAnswer::Pending) << "taken twice";
  }
  EXPECT_EQ(Asked(), 3) << "one lookup for each peer";
}

// Many addresses of one IPv6 network, each with a lookup of its own, hold two workers at
// most: the third is left to every other source, and what comes from the network next is
// logged by address at once.
TEST_F(BoundedLookup, OneIPv6NetworkLeavesAWorkerToEveryoneElse) {
  const struct {
    net::PeerAddress peer;
    bool getsWorker;
  } steps[] = {
      {support::IPv6PeerOfGroups({0x2001, 0xdb8, 0, 7, 0, 0, 0, 1}), true},
      {support::IPv6PeerOfGroups({0x2001, 0xdb8, 0, 7, 0, 0, 0, 2}), true},
      {support::IPv6PeerOfGroups({0x2001, 0xdb8, 0, 7, 0, 0, 0, 3}), false},
      {support::IPv6PeerOfGroups({0x2001, 0xdb8, 0, 7, 0, 0, 0, 1}), true},  // its own lookup again
      {support::IPv6PeerOfGroups({0x2001, 0xdb8, 0, 8, 0, 0, 0, 1}), true},
  };
  std::vector<int> workers;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const int worker = server::AskPeerLookup(steps[i].peer);
    EXPECT_EQ(worker >= 0, steps[i].getsWorker);
    if (worker >= 0) workers.push_back(worker);
  }
  EXPECT_TRUE(WaitUntil([] { return GatedResolver::asked == 3; }));
  // Their answers dropped, so that the workers are idle again once the gate opens.
  for (const int worker : workers) server::GiveUpPeerLookup(worker);
}

// A peer whose lookup found no name, or came back from the resolver's own time-out, is
// answered "not found" at once, without the resolver, by both ways of asking; its
// connections are logged by address. Other peers are asked as before.
TEST_F(BoundedLookup, APeerWhoseLookupFailedIsNotAskedAgain) {
  OpenGate();
  const net::PeerAddress nameless = Peer(201), named = Peer(50);
  bool found = true;
  text::ShortText name;
  Timed(nameless, server::PeerLookupBoundMs, found, name);
  EXPECT_FALSE(found);
  ASSERT_EQ(Asked(), 1);
  EXPECT_TRUE(server::PeerLookupFailedLately(nameless));
  EXPECT_FALSE(server::PeerLookupFailedLately(named));

  EXPECT_LT(Timed(nameless, server::PeerLookupBoundMs, found, name), 100.0);
  EXPECT_FALSE(found);
  const int worker = server::AskPeerLookup(nameless);
  ASSERT_GE(worker, 0);
  EXPECT_EQ(server::TakePeerLookup(worker, name), server::LookupAnswer::NotFound) << "not answered at once";
  ASSERT_TRUE(server::CachedPeerName(nameless, name));
  EXPECT_EQ(support::Str(name), "192.0.2.201");
  EXPECT_EQ(Asked(), 1) << "the resolver asked again";

  EXPECT_FALSE(server::CachedPeerName(named, name));
  Timed(named, server::PeerLookupBoundMs, found, name);
  EXPECT_TRUE(found);
  EXPECT_EQ(Asked(), 2);
}

// The memory itself, on a clock of its own: a minute from the failure, renewed by a new
// one; a full table gives up the entry forgotten soonest.
TEST(LookupFailures, EachIsKeptAMinuteAndAFullTableDropsTheOldest) {
  static server::LookupFailures failures;  // as the program's: zero, and not on the stack
  failures = {};
  const auto peer = [](int i) { return net::IPv4Peer(support::FromMemoryBytes(198, 51, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i))); };
  constexpr int64_t Minute = server::LookupFailureMemoryMs;
  const struct {
    bool remember;  // else: asked whether it failed lately
    int peer;
    int64_t atMs;
    bool failedLately;
  } steps[] = {
      {false, 1, 1000, false}, {true, 1, 1000, true},         {false, 1, 1000 + Minute - 1, true},
      {false, 1, 1000 + Minute, false}, {false, 2, 1000, false},
      {true, 1, 5000, true},   {true, 1, 5000 + Minute - 10, true}, {false, 1, 5000 + Minute + 5, true},
      {false, 1, 5000 + 2 * Minute - 10, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (steps[i].remember) server::RememberLookupFailure(failures, peer(steps[i].peer), steps[i].atMs);
    EXPECT_EQ(server::LookupFailedLately(failures, peer(steps[i].peer), steps[i].atMs), steps[i].failedLately);
  }
  failures = {};
  for (int i = 0; i < server::LookupFailuresKept; ++i) server::RememberLookupFailure(failures, peer(100 + i), 100 + i);
  server::RememberLookupFailure(failures, peer(99), 1000);
  EXPECT_TRUE(server::LookupFailedLately(failures, peer(99), 1000));
  EXPECT_FALSE(server::LookupFailedLately(failures, peer(100), 1000)) << "the oldest is given up";
  for (int i = 1; i < server::LookupFailuresKept; ++i)
    EXPECT_TRUE(server::LookupFailedLately(failures, peer(100 + i), 1000)) << "entry " << i << " dropped";
}

}  // namespace
