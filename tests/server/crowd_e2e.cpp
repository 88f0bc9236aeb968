// The real program with --parallel, headless, facing crowds: thousands of clients at
// once over both families, a stop while thousands wait, the descriptors given back, a
// descriptor limit below the connections asked for, and a flood from a peer whose name
// lookups are never answered beside real clients from other peers.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/crowd_client.h"
#include "support/log_texts.h"
#include "support/name_server_namespace.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

// The client side's own descriptors beside the crowd's.
constexpr int OwnDescriptors = 200;

std::vector<std::string> LimitedTo(int descriptors) {
  return {"/usr/bin/prlimit", "--nofile=" + std::to_string(descriptors), "--"};
}

void StartParallel(ServerUnderTest& server, std::vector<std::string> wrapper = {}) {
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {"--parallel", std::to_string(port)}, true, wrapper));
}

// The crowd's size, when this process and the program may hold that many descriptors.
class wireCrowd : public testing::Test {
 protected:
  void Need(int clients) {
    const std::string problem = RaiseOwnDescriptorLimit(clients + OwnDescriptors);
    if (!problem.empty()) GTEST_SKIP() << problem;
  }
};

// A real client from `from`, answered exactly within a second of its connect.
void ExpectAnsweredWithinASecond(uint16_t port, const char* from) {
  TcpClient real;
  ASSERT_TRUE(real.Connect(port, 5000ms, from));
  ASSERT_TRUE(real.Send("real\r\n"));
  Received got = real.ReadUntilClosed(5000ms);
  EXPECT_EQ(got.bytes, "real" + AnswerTailAB);
  ASSERT_TRUE(got.firstByteAt);
  EXPECT_LE(MsBetween(got.connectStartedAt, *got.firstByteAt), 1000.0);
}

struct Tally {
  int answered = 0;  // exactly, and closed
  double lastMs = 0;
};

Tally Count(const std::vector<CrowdAnswer>& answers) {
  Tally tally;
  for (const CrowdAnswer& answer : answers) {
    if (!answer.closed || answer.bytes != answer.request + AnswerTailAB) continue;
    ++tally.answered;
    tally.lastMs = std::max(tally.lastMs, answer.answeredAfterMs);
  }
  return tally;
}

// The first that was not answered exactly, for the failure's message.
std::string FirstUnanswered(const std::vector<CrowdAnswer>& answers) {
  for (const CrowdAnswer& answer : answers)
    if (!answer.closed || answer.bytes != answer.request + AnswerTailAB)
      return answer.request + " got \"" + answer.bytes + "\"" + (answer.closed ? " and the close" : " without a close");
  return "";
}

struct AtOnceCase {
  const char* name;
  int clients;
  bool ipv6;
  double lastAnswerLimitMs;  // from the first connect
};
void PrintTo(const AtOnceCase& c, std::ostream* out) { *out << c.name; }

class wireCrowdAtOnce : public wireCrowd, public testing::WithParamInterface<AtOnceCase> {};

TEST_P(wireCrowdAtOnce, EveryOneIsAnsweredInTime) {
  const AtOnceCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Need(c.clients));
  if (c.ipv6 && !HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6 loopback";
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server));
  Crowd crowd;
  crowd.count = c.clients;
  crowd.ipv6 = c.ipv6;
  const std::vector<CrowdAnswer> answers = AskCrowd(server.port, crowd);
  const Tally tally = Count(answers);
  EXPECT_EQ(tally.answered, c.clients) << FirstUnanswered(answers);
  EXPECT_LE(tally.lastMs, c.lastAnswerLimitMs);
  std::cout << c.clients << " at once: " << tally.answered << " answered, the last after " << tally.lastMs << " ms\n";
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

INSTANTIATE_TEST_SUITE_P(Cases, wireCrowdAtOnce,
                         testing::Values(AtOnceCase{"ThreeThousandOverIPv4", 3000, false, 1000.0},
                                         AtOnceCase{"AThousandOverIPv6", 1000, true, 600.0},
                                         // More than there are connections: the rest wait in
                                         // the queue or connect again.
                                         AtOnceCase{"TenThousand", 10000, false, 25000.0}),
                         [](const testing::TestParamInfo<AtOnceCase>& info) { return info.param.name; });

// The stop comes once 3,000 clients have connected and sent: every one is answered, and
// the program ends in order.
TEST_F(wireCrowd, AStopWhileThreeThousandWaitAnswersEveryOne) {
  ASSERT_NO_FATAL_FAILURE(Need(3000));
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server));
  Crowd crowd;
  crowd.count = 3000;
  std::atomic<bool> signalled{false};
  crowd.onAllSent = [&] { signalled = server.process.SendSignal(SIGTERM); };
  const std::vector<CrowdAnswer> answers = AskCrowd(server.port, crowd);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(Count(answers).answered, 3000) << FirstUnanswered(answers);
  std::optional<int> status = server.process.WaitForExit(20000ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(server.process.WaitForOutputEnd(2000ms));
}

// Every descriptor 5,000 connections took is given back.
TEST_F(wireCrowd, AfterFiveThousandTheDescriptorsAreBackToIdle) {
  ASSERT_NO_FATAL_FAILURE(Need(5000));
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server));
  const int idle = server.process.CountOpenDescriptors();
  ASSERT_GT(idle, 0);
  Crowd crowd;
  crowd.count = 5000;
  const std::vector<CrowdAnswer> answers = AskCrowd(server.port, crowd);
  EXPECT_EQ(Count(answers).answered, 5000) << FirstUnanswered(answers);
  int now = -1;
  for (int wait = 0; wait < 200 && (now = server.process.CountOpenDescriptors()) != idle; ++wait)
    std::this_thread::sleep_for(25ms);
  EXPECT_EQ(now, idle);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// A descriptor limit of 200 leaves room for fewer connections than asked for, and the log
// says how many once. 250 silent clients then fill them, and a real client from another
// address is answered at once: room is made from the address that holds the most.
TEST_F(wireCrowd, UnderADescriptorLimitARealClientIsAnsweredBesideSilentOnes) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server, LimitedTo(200)));
  EXPECT_TRUE(server.process.WaitForLine("Serving at most 136 connections at once: the descriptor limit is 200", 0ms))
      << server.Log();
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < 250; ++i) {
    silent.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(silent.back()->Connect(server.port, 5000ms, "127.0.0.1")) << "silent client " << i;
  }
  ExpectAnsweredWithinASecond(server.port, "127.0.0.2");
  EXPECT_LE(server.process.CountConnections(), 136);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// Descriptors that run out below what the connections were sized for (a shim makes accept
// fail once 100 are open): the one line says so, and room is made from the address that
// holds the most, so a real client from another is answered.
TEST_F(wireCrowd, WhenDescriptorsRunOutRoomIsMadeAndTheFailureToldOnce) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server, {"/usr/bin/env", "LD_PRELOAD=" RELMARK_DESCRIPTOR_LIMIT_SHIM,
                                                 // A sanitized build would refuse a library loaded before its runtime.
                                                 "ASAN_OPTIONS=verify_asan_link_order=0"}));
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < 150; ++i) {
    silent.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(silent.back()->Connect(server.port, 5000ms, "127.0.0.1")) << "silent client " << i;
  }
  ExpectAnsweredWithinASecond(server.port, "127.0.0.2");
  int failureLines = 0;
  for (const std::string& line : server.LogLines())
    failureLines += line == "Unable to accept a connection: Too many open files";
  EXPECT_EQ(failureLines, 1) << server.Log();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// ---- A peer whose reverse lookups are never answered ----------------------------------

constexpr const char* Hanging = "127.0.0.9";
constexpr const char* Real = "127.0.0.10";

class wireHangingLookups : public wireCrowd {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace with a name server of its own";
    PeerNames names;
    names.hanging = {Hanging};
    names.hosts = {{Real, "real.hosts.test"}};
    if (!space_.Start(names)) GTEST_SKIP() << space_.skipReason;
  }
  void Start(ServerUnderTest& server, std::vector<std::string> wrapper = {}) {
    for (const std::string& part : space_.Wrapper()) wrapper.push_back(part);
    ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {"--parallel", "113"}, true, wrapper));
  }
  NameServerNamespace space_;
};

// Silent connections at 300 a second from the hanging peer, for 4 s, into 256 connections:
// real clients from another address meanwhile are each answered within a second.
TEST_F(wireHangingLookups, AFloodOfSilentConnectionsHoldsNoRealClient) {
  ASSERT_NO_FATAL_FAILURE(Need(1500));
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(Start(server, {"/usr/bin/prlimit", "--nofile=320", "--"}));
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    InNamespace inside(space_);
    if (!inside.Entered()) return;
    std::vector<std::unique_ptr<TcpClient>> silent;
    const Clock::time_point start = Clock::now();
    for (int i = 0; flooding && i < 1200; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / 300) * i);
      silent.push_back(std::make_unique<TcpClient>());
      silent.back()->Connect(113, 100ms, Hanging);
    }
  });
  InNamespace inside(space_);
  ASSERT_TRUE(inside.Entered());
  // Until the flood has taken every connection.
  for (int wait = 0; wait < 400 && server.process.CountConnections() < 256; ++wait) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("real client " + std::to_string(i));
    ExpectAnsweredWithinASecond(113, Real);
  }
  flooding = false;
  flood.join();
  EXPECT_TRUE(server.process.WaitForLine(RequestPrefix + Real + " [real.hosts.test]", 0ms)) << server.Log();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// Its answers come after the pause; its lines once the lookup's bound has passed, the
// request line before the answer's.
TEST_F(wireHangingLookups, AnswersComeAfterThePauseAndTheLinesLaterInOrder) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(Start(server));
  InNamespace inside(space_);
  ASSERT_TRUE(inside.Entered());
  TcpClient client;
  ASSERT_TRUE(client.Connect(113, 5000ms, Hanging));
  ASSERT_TRUE(client.Send("late\r\n"));
  Received got = client.ReadUntilClosed(5000ms);
  EXPECT_EQ(got.bytes, "late" + AnswerTailAB);
  ASSERT_TRUE(got.firstByteAt);
  const double answeredMs = MsBetween(got.connectStartedAt, *got.firstByteAt);
  EXPECT_GE(answeredMs, RequestPauseMs);
  EXPECT_LE(answeredMs, RequestPauseMs + 800.0);
  std::optional<OutputLine> request = server.process.WaitForLine(RequestPrefix, 6000ms);
  ASSERT_TRUE(request) << server.Log();
  EXPECT_EQ(request->text, RequestPrefix + Hanging);
  EXPECT_GE(MsBetween(got.connectStartedAt, request->arrival), 3000.0 - 100.0);
  std::optional<OutputLine> sending = server.process.NextLine(2000ms);
  ASSERT_TRUE(sending) << server.Log();
  EXPECT_EQ(sending->text, SendingLine);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

}  // namespace
