// Peers whose reverse zone hangs, beside peers named at once, served in parallel: the real
// program in a network namespace whose name server never answers for one address and
// names the others (some through /etc/hosts), with the system resolver's own time-outs.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <algorithm>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/name_server_namespace.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

constexpr const char* Hanging = "127.0.0.9";
constexpr int OtherPeers = 30;
// What a lookup may cost a connection: its bound, the pause, and room for a busy machine.
constexpr double LookupBoundMs = 3000.0;
constexpr double BoundAnswerLimitMs = LookupBoundMs + RequestPauseMs + 1500.0;
// An answer that waits for nothing but the pause, on a busy machine.
constexpr double PromptAnswerLimitMs = RequestPauseMs + 800.0;

std::string OtherPeer(int i) { return "127.0.0." + std::to_string(10 + i); }
// Half of them named by the name server, half by /etc/hosts.
std::string OtherName(int i) { return "peer-" + std::to_string(10 + i) + (i % 2 == 0 ? ".dns.test" : ".hosts.test"); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

struct Asked {
  Received got;
  bool connected = false;
};

class wireHangingNames : public testing::Test {
 protected:
  void SetUp() override {
    PeerNames names;
    names.hanging = {Hanging};
    for (int i = 0; i < OtherPeers; ++i)
      (i % 2 == 0 ? names.named : names.hosts).emplace_back(OtherPeer(i), OtherName(i));
    if (!space_.Start(names)) GTEST_SKIP() << space_.skipReason;
  }

  // A connection from `from` in the namespace that sends `request`, left open for the answer.
  bool Open(TcpClient& client, const std::string& from, const std::string& request) {
    InNamespace inside(space_);
    return inside.Entered() && client.Connect(113, 5000ms, from.c_str()) && client.Send(request);
  }

  NameServerNamespace space_;
};

// One connection every 3.3 s from an address whose lookups never answer: its lookup,
// given up at the bound, stays in the resolver for 10 s, and the connections after it
// share that one lookup instead of each starting one. Thirty peers that connect
// meanwhile are named and answered at once; once the resolver has given up, the next
// connection from the hanging address is logged by its address at once.
TEST_F(wireHangingNames, OneAddressTricklingLookupsHoldsNoOtherPeersName) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {"--parallel", "113"}, true, space_.Wrapper()));

  constexpr int Trickled = 5;
  constexpr auto TrickleEvery = 3300ms;
  constexpr int OthersAfter = 2;  // connect once this many have come from the hanging address
  TcpClient trickle[Trickled];
  std::vector<Received> trickled(Trickled);
  std::vector<Asked> others(OtherPeers);
  std::vector<std::thread> threads;
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < Trickled; ++k) {
    std::this_thread::sleep_until(start + k * TrickleEvery);
    ASSERT_TRUE(Open(trickle[k], Hanging, "t" + std::to_string(k) + "\r\n")) << "trickled connection " << k;
    threads.emplace_back([&, k] { trickled[k] = trickle[k].ReadUntilClosed(10000ms); });
    if (k == 0) {
      ASSERT_TRUE(space_.WaitForQuery(Hanging, 5000ms)) << "the lookup never reached the name server";
    }
    if (k != OthersAfter) continue;
    for (int i = 0; i < OtherPeers; ++i)
      threads.emplace_back([&, i] {
        TcpClient client;
        others[i].connected = Open(client, OtherPeer(i), "p" + std::to_string(i) + "\r\n");
        if (others[i].connected) others[i].got = client.ReadUntilClosed(10000ms);
      });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<double> answeredMs;
  for (int i = 0; i < OtherPeers; ++i) {
    SCOPED_TRACE("peer " + OtherPeer(i));
    ASSERT_TRUE(others[i].connected);
    EXPECT_EQ(others[i].got.bytes, "p" + std::to_string(i) + AnswerTailAB);
    answeredMs.push_back(others[i].got.firstByteAt ? MsBetween(others[i].got.connectStartedAt, *others[i].got.firstByteAt) : -1);
    EXPECT_LE(answeredMs.back(), PromptAnswerLimitMs) << "held by the hanging address's lookups";
  }
  int named = 0, hangingLines = 0;
  for (const std::string& line : server.LogLines()) {
    for (int i = 0; i < OtherPeers; ++i) named += line == RequestPrefix + OtherPeer(i) + " [" + OtherName(i) + "]";
    if (line.rfind(RequestPrefix + Hanging, 0) == 0) {
      EXPECT_EQ(line, RequestPrefix + Hanging);
      ++hangingLines;
    }
  }
  std::cout << "other peers: median answer " << Median(answeredMs) << " ms, named " << named << " of " << OtherPeers
            << "\n";
  EXPECT_EQ(named, OtherPeers) << server.Log();
  EXPECT_EQ(hangingLines, Trickled) << server.Log();

  std::cout << "hanging address: answers after";
  for (int k = 0; k < Trickled; ++k) {
    SCOPED_TRACE("trickled connection " + std::to_string(k));
    EXPECT_EQ(trickled[k].bytes, "t" + std::to_string(k) + AnswerTailAB);
    const double answeredAfterMs = MsBetween(trickled[k].connectStartedAt, trickled[k].firstByteAt.value_or(Clock::now()));
    std::cout << " " << answeredAfterMs;
    EXPECT_LE(answeredAfterMs, BoundAnswerLimitMs);
  }
  std::cout << " ms\n";
  // The last came after the resolver had given up (5 s, twice): its address was known to
  // have no name, and it waited for nothing.
  EXPECT_LE(MsBetween(trickled[Trickled - 1].connectStartedAt, trickled[Trickled - 1].firstByteAt.value_or(Clock::now())),
            PromptAnswerLimitMs);
  // One lookup for the hanging address, not one per connection: the resolver's two tries.
  EXPECT_LE(space_.QueriesFor(Hanging), 2);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

}  // namespace
