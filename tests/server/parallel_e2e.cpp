// The real program with --parallel, headless, over TCP: many clients at once, silent
// clients that hold nobody, the room made when every connection is taken, the longer
// receive time-out, and the stop with clients in every state.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

constexpr int Connections = 256;
// A client is answered within this of its connect, whatever the others do.
constexpr double AtOnceLimitMs = 1000.0;

void StartParallel(ServerUnderTest& server, std::vector<std::string> wrapper = {}) {
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {"--parallel", std::to_string(port)}, true, wrapper));
}

// The program run with `descriptors` as its soft and hard limit of open descriptors.
std::vector<std::string> LimitedTo(int descriptors) {
  return {"/usr/bin/prlimit", "--nofile=" + std::to_string(descriptors), "--"};
}

struct Asked {
  std::string request;
  Received got;
};

// `count` clients, each on a thread of its own, connecting and asking at once; every
// other one over IPv6 when `mixFamilies` and the host has it.
std::vector<Asked> AskAtOnce(uint16_t port, int count, bool mixFamilies = false) {
  const bool ipv6 = mixFamilies && HostHasIPv6();
  std::vector<Asked> asked(static_cast<size_t>(count));
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i)
    clients.emplace_back([&, i] {
      Asked& mine = asked[static_cast<size_t>(i)];
      mine.request = std::to_string(6000 + i) + ", 113";
      TcpClient client;
      const bool connected = ipv6 && i % 2 == 1 ? client.ConnectIPv6(port) : client.Connect(port);
      if (!connected || !client.Send(mine.request + "\r\n")) return;
      mine.got = client.ReadUntilClosed(10000ms);
    });
  for (std::thread& client : clients) client.join();
  return asked;
}

// Each answered exactly, within the limit of its connect.
void ExpectAllAnsweredAtOnce(const std::vector<Asked>& asked) {
  for (const Asked& one : asked) {
    SCOPED_TRACE(one.request);
    EXPECT_EQ(one.got.bytes, one.request + AnswerTailAB);
    EXPECT_FALSE(one.got.reset);
    ASSERT_TRUE(one.got.firstByteAt);
    EXPECT_LE(MsBetween(one.got.connectStartedAt, *one.got.firstByteAt), AtOnceLimitMs);
  }
}

int CountLines(const ServerUnderTest& server, bool requests) {
  int count = 0;
  for (const std::string& line : server.LogLines())
    count += requests ? line.rfind(RequestPrefix, 0) == 0 : line == SendingLine;
  return count;
}

std::vector<std::unique_ptr<TcpClient>> ConnectSilent(uint16_t port, int count) {
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < count; ++i) {
    silent.push_back(std::make_unique<TcpClient>());
    if (!silent.back()->Connect(port)) ADD_FAILURE() << "silent client " << i << " could not connect";
  }
  return silent;
}

// ---------------------------------------------------------------------------------------

TEST(wireParallel, FortyClientsAtOnceAreAllAnsweredExactly) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server));
  // The port as typed after the option.
  EXPECT_EQ(server.activeLine, ActivePrefix + std::to_string(server.port) + "]");
  ExpectAllAnsweredAtOnce(AskAtOnce(server.port, 40, true));
  // Every connection has both its lines, each line whole.
  EXPECT_EQ(CountLines(server, true), 40) << server.Log();
  EXPECT_EQ(CountLines(server, false), 40) << server.Log();
  for (const std::string& line : server.LogLines()) {
    if (line.rfind(RequestPrefix, 0) != 0) continue;
    EXPECT_TRUE(IsRequestLineOf(line, "127.0.0.1") || IsRequestLineOf(line, "::1")) << line;
  }
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

TEST(wireParallel, SilentClientsHoldNobody) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server));
  std::vector<std::unique_ptr<TcpClient>> silent = ConnectSilent(server.port, 200);
  ExpectAllAnsweredAtOnce(AskAtOnce(server.port, 10));
  // None of the silent ones was closed to make room: there was room.
  for (std::unique_ptr<TcpClient>& client : silent) EXPECT_FALSE(client->ReadUntilClosed(0ms).closed);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// More silent clients than there are connections: the ones that have waited longest are
// closed to make room, without an answer, and a real client is still answered. The
// descriptor limit leaves room for 256 connections, and the log says so.
TEST(wireParallel, WhenEveryConnectionIsTakenTheLongestSilentMakesRoom) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server, LimitedTo(Connections + 64)));
  EXPECT_TRUE(server.process.WaitForLine("Serving at most 256 connections at once: the descriptor limit is 320", 0ms))
      << server.Log();
  const int extra = 44;
  std::vector<std::unique_ptr<TcpClient>> silent = ConnectSilent(server.port, Connections + extra);
  TcpClient good;
  ASSERT_TRUE(good.Connect(server.port));
  ASSERT_TRUE(good.Send("good\r\n"));
  Received got = good.ReadUntilClosed(5000ms);
  EXPECT_EQ(got.bytes, "good" + AnswerTailAB);
  ASSERT_TRUE(got.firstByteAt);
  // The queue waits for the pauses of the first silent ones to end, then room is made.
  EXPECT_LE(MsBetween(got.connectStartedAt, *got.firstByteAt), 2000.0);
  // The first ones were closed, without a byte; the last ones are still served.
  for (int i = 0; i < extra; ++i) {
    Received closed = silent[static_cast<size_t>(i)]->ReadUntilClosed(2000ms);
    EXPECT_TRUE(closed.closed && closed.bytes.empty()) << "silent client " << i;
  }
  for (int i = Connections + extra - 10; i < Connections + extra; ++i)
    EXPECT_FALSE(silent[static_cast<size_t>(i)]->ReadUntilClosed(0ms).closed) << "silent client " << i;
  EXPECT_LE(server.process.CountConnections(), Connections);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// A client that waits 8 s before it sends is answered; one that sends nothing is closed
// after the 30 s time-out, without an answer.
TEST(wireParallel, TheReceiveTimeOutIsThirtySeconds) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server));
  TcpClient silent, slow;
  ASSERT_TRUE(silent.Connect(server.port));
  ASSERT_TRUE(slow.Connect(server.port));
  std::this_thread::sleep_for(8000ms);
  ASSERT_TRUE(slow.Send("slow\r\n"));
  EXPECT_EQ(slow.ReadUntilClosed(2000ms).bytes, "slow" + AnswerTailAB);
  Received quiet = silent.ReadUntilClosed(40000ms);
  ASSERT_TRUE(quiet.closedAt) << server.Log();
  EXPECT_TRUE(quiet.bytes.empty());
  const double closedAfterMs = MsBetween(quiet.connectStartedAt, *quiet.closedAt);
  EXPECT_GE(closedAfterMs, 30000.0);
  EXPECT_LE(closedAfterMs, 30000.0 + RequestPauseMs + 500.0 + 2000.0);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// The stop: a client answered before it, one whose request has arrived (answered), and
// silent ones (closed at once, without a byte); then the program ends in order.
TEST(wireParallel, TheStopAnswersWhatHasArrivedAndClosesTheSilent) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartParallel(server));
  TcpClient answered;
  ASSERT_TRUE(answered.Connect(server.port));
  ASSERT_TRUE(answered.Send("before\r\n"));
  EXPECT_EQ(answered.ReadUntilClosed(2000ms).bytes, "before" + AnswerTailAB);
  std::vector<std::unique_ptr<TcpClient>> silent = ConnectSilent(server.port, 5);
  TcpClient waiting;
  ASSERT_TRUE(waiting.Connect(server.port));
  // Once send returns, the request is in the program's socket: it has arrived.
  ASSERT_TRUE(waiting.Send("during\r\n"));
  const Clock::time_point signalled = Clock::now();
  ASSERT_TRUE(server.process.SendSignal(SIGTERM));

  Received got = waiting.ReadUntilClosed(8000ms);
  EXPECT_EQ(got.bytes, "during" + AnswerTailAB);
  EXPECT_FALSE(got.reset);
  for (std::unique_ptr<TcpClient>& client : silent) {
    Received quiet = client->ReadUntilClosed(3000ms);
    EXPECT_TRUE(quiet.closed && quiet.bytes.empty());
    ASSERT_TRUE(quiet.closedAt);
    EXPECT_LE(MsBetween(signalled, *quiet.closedAt), 1500.0) << "a silent client held the stop";
  }
  std::optional<int> status = server.process.WaitForExit(8000ms);
  ASSERT_TRUE(status) << server.Log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(server.process.WaitForOutputEnd(2000ms));
  const std::string log = server.Log();
  EXPECT_EQ(CountLines(server, false), 2) << log;
  EXPECT_GT(log.find(EndedLine), log.rfind(SendingLine)) << log;
  // Refused from the stop on.
  TcpClient late;
  EXPECT_FALSE(late.Connect(server.port, 1000ms));
}

}  // namespace
