// The real program over TCP on both families: the same answer over [::1] and 127.0.0.1
// from one running program, the log line of an IPv6 peer, clients of both families in
// turn, the IPv6 retry while another program holds the port on IPv6, and a host without
// IPv6 served on IPv4 exactly as before.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/machine_probes.h"
#include "support/program_process.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

void StartDualServer(ServerUnderTest& server, uint16_t port, std::vector<std::string> wrapper = {}) {
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {std::to_string(port)}, true, std::move(wrapper)));
}

enum class Over { IPv4, IPv6 };

Received Ask(Over family, uint16_t port, std::string_view request) {
  TcpClient client;
  bool connected = family == Over::IPv6 ? client.ConnectIPv6(port) : client.Connect(port);
  if (!connected) return {};
  client.Send(request);
  return client.ReadUntilClosed(4000ms);
}

bool IsIPv4LoopbackLine(const std::string& line) {
  return line == RequestPrefix + "127.0.0.1" ||
         (line.rfind(RequestPrefix + "127.0.0.1 [", 0) == 0 && line.back() == ']');
}

class wireIPv6 : public testing::Test {
 protected:
  void SetUp() override {
    if (!HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6 on [::1]";
  }
};

TEST_F(wireIPv6, BothFamiliesGetTheSameAnswerFromOneProgramOnOnePort) {
  ServerUnderTest server;
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  ASSERT_NO_FATAL_FAILURE(StartDualServer(server, port));
  ASSERT_EQ(server.process.WaitForListeningIPv6Port(5000ms), port) << server.Log();

  Received overIPv6 = Ask(Over::IPv6, port, "xyz\r\n");
  EXPECT_TRUE(overIPv6.closed);
  EXPECT_EQ(overIPv6.bytes, "xyz" + AnswerTailAB);
  ASSERT_TRUE(overIPv6.firstByteAt);
  EXPECT_GE(MsBetween(overIPv6.connectStartedAt, *overIPv6.firstByteAt), RequestPauseMs);
  Received overIPv4 = Ask(Over::IPv4, port, "ab\0cd\n");
  EXPECT_TRUE(overIPv4.closed);
  EXPECT_EQ(overIPv4.bytes, "ab" + AnswerTailAB);

  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_GE(lines.size(), 5u) << server.Log();
  EXPECT_EQ(lines[0], ActivePrefix + server.argument + "]");
  EXPECT_EQ(lines[1], ExpectedIPv6LoopbackLine());
  EXPECT_EQ(lines[2], SendingLine);
  EXPECT_TRUE(IsIPv4LoopbackLine(lines[3])) << lines[3];
  EXPECT_EQ(lines[4], SendingLine);
}

// Port 0 lets the system choose; IPv6 takes the port that IPv4 was given.
TEST_F(wireIPv6, PortZeroGivesBothFamiliesOnePort) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartDualServer(server, 0));
  ASSERT_EQ(server.process.WaitForListeningIPv6Port(5000ms), server.port) << server.Log();
  EXPECT_EQ(Ask(Over::IPv6, server.port, "p\n").bytes, "p" + AnswerTailAB);
}

TEST_F(wireIPv6, ClientsOfBothFamiliesAreServedOneAfterTheOther) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartDualServer(server, FreeTcpPort()));
  ASSERT_TRUE(server.process.WaitForListeningIPv6Port(5000ms));
  for (Over firstFamily : {Over::IPv6, Over::IPv4}) {
    SCOPED_TRACE(firstFamily == Over::IPv6 ? "IPv6 first" : "IPv4 first");
    TcpClient overIPv6, overIPv4;
    TcpClient& first = firstFamily == Over::IPv6 ? overIPv6 : overIPv4;
    TcpClient& second = firstFamily == Over::IPv6 ? overIPv4 : overIPv6;
    ASSERT_TRUE(firstFamily == Over::IPv6 ? first.ConnectIPv6(server.port) : first.Connect(server.port));
    ASSERT_TRUE(firstFamily == Over::IPv6 ? second.Connect(server.port) : second.ConnectIPv6(server.port));
    ASSERT_TRUE(first.Send("one\r\n"));
    ASSERT_TRUE(second.Send("two\r\n"));
    // Both read at once: the two families take turns, so either may be answered first.
    Received one, two;
    std::thread readFirst([&] { one = first.ReadUntilClosed(4000ms); });
    two = second.ReadUntilClosed(4000ms);
    readFirst.join();
    EXPECT_EQ(one.bytes, "one" + AnswerTailAB);
    EXPECT_EQ(two.bytes, "two" + AnswerTailAB);
    ASSERT_TRUE(one.firstByteAt && two.firstByteAt);
    // Whichever was taken first, the other waited for its close and then its own pause.
    const Clock::time_point later = std::max(*one.firstByteAt, *two.firstByteAt);
    const Clock::time_point earlier = std::min(*one.firstByteAt, *two.firstByteAt);
    EXPECT_GE(MsBetween(first.ConnectStartedAt(), later), 2 * RequestPauseMs);
    EXPECT_GE(MsBetween(earlier, later), 150.0);
  }
}

// Another program holds the port on one family: the other is served at once, the held
// one is tried again every 10 s with its own line, and served once the port is free.
// IPv4 keeps the lines it always had: its failure line, and the active line once bound.
struct HeldCase {
  const char* name;
  HoldFamily held;
  Over served;        // the family served meanwhile
  const char* line;   // the failure line after "Unable to open port <argument>"
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class wireIPv6Held : public testing::TestWithParam<HeldCase> {
 protected:
  void SetUp() override {
    if (!HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6 on [::1]";
  }
};

TEST_P(wireIPv6Held, TheOtherFamilyIsServedMeanwhile) {
  const HeldCase& c = GetParam();
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  PortHolder holder(port, c.held);
  ASSERT_TRUE(holder.Holding());
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {std::to_string(port)}, false));
  const std::string failureLine = "Unable to open port " + server.argument + c.line;
  std::optional<OutputLine> failure = server.process.WaitForLine(failureLine, 5000ms);
  ASSERT_TRUE(failure) << server.Log();
  const bool ipv6Served = c.served == Over::IPv6;
  ASSERT_EQ(ipv6Served ? server.process.WaitForListeningIPv6Port(5000ms) : server.process.WaitForListeningPort(5000ms),
            port);
  EXPECT_EQ(Ask(c.served, port, "meanwhile\n").bytes, "meanwhile" + AnswerTailAB);
  if (ipv6Served) {
    EXPECT_EQ(server.process.WaitForLine(ActivePrefix, 0ms), std::nullopt) << "active while IPv4 waits";
  } else {
    EXPECT_EQ(server.LogLines().front(), ActivePrefix + server.argument + "]");
    EXPECT_FALSE(server.process.ListeningIPv6Port());
  }
  holder.Release();

  if (ipv6Served) {
    ASSERT_TRUE(server.process.WaitForLine(ActivePrefix, 14000ms)) << server.Log();
  } else {
    ASSERT_EQ(server.process.WaitForListeningIPv6Port(14000ms), port) << server.Log();
  }
  EXPECT_GE(MsBetween(failure->arrival, Clock::now()), 9000.0);
  ASSERT_EQ(server.process.WaitForListeningIPv6Port(3000ms), port);
  EXPECT_EQ(Ask(Over::IPv6, port, "six\n").bytes, "six" + AnswerTailAB);
  EXPECT_EQ(Ask(Over::IPv4, port, "four\n").bytes, "four" + AnswerTailAB);
  int failureLines = 0, activeLines = 0;
  for (const std::string& line : server.LogLines()) {
    failureLines += line == failureLine;
    activeLines += line == ActivePrefix + server.argument + "]";
  }
  EXPECT_EQ(failureLines, 1) << "a second failure line although the port was free:\n" << server.Log();
  EXPECT_EQ(activeLines, 1) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, wireIPv6Held,
    testing::Values(HeldCase{"OnIPv6", HoldFamily::IPv6Only, Over::IPv4, " for IPv6 - serving IPv4, trying again in 10 seconds!"},
                    HeldCase{"OnIPv4", HoldFamily::IPv4, Over::IPv6, " - trying again in 10 seconds!"}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// The stop shuts both listening sockets: a client queued on either family is still answered, and a
// connect afterwards is refused on both.
TEST_F(wireIPv6, StopAnswersClientsQueuedOnBothFamiliesThenRefusesBoth) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartDualServer(server, FreeTcpPort()));
  ASSERT_TRUE(server.process.WaitForListeningIPv6Port(5000ms));
  TcpClient busy, queuedIPv6, queuedIPv4;
  ASSERT_TRUE(busy.Connect(server.port));
  ASSERT_TRUE(server.process.WaitForLine(RequestPrefix, 3000ms));  // the server is in its pause
  ASSERT_TRUE(queuedIPv6.ConnectIPv6(server.port));
  ASSERT_TRUE(queuedIPv4.Connect(server.port));
  ASSERT_TRUE(server.process.SendSignal(SIGTERM));
  for (TcpClient* client : {&busy, &queuedIPv6, &queuedIPv4}) client->Send("q\n");
  for (TcpClient* client : {&busy, &queuedIPv6, &queuedIPv4})
    EXPECT_EQ(client->ReadUntilClosed(8000ms).bytes, "q" + AnswerTailAB);
  // Shut, not yet closed: the process may still be finishing.
  TcpClient late;
  EXPECT_FALSE(late.ConnectIPv6(server.port, 1000ms));
  EXPECT_FALSE(late.Connect(server.port, 1000ms));
  std::optional<int> status = server.process.WaitForExit(8000ms);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.Log();
}

// Everything a run with one IPv4 request writes, stopped: as before IPv6 was answered.
void ExpectTheLogOfOneIPv4Request(ServerUnderTest& server) {
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_EQ(lines.size(), 6u) << server.Log();
  EXPECT_EQ(lines[0], ActivePrefix + server.argument + "]");
  EXPECT_TRUE(IsIPv4LoopbackLine(lines[1])) << lines[1];
  EXPECT_EQ(lines[2], SendingLine);
  EXPECT_EQ(lines[3], ClosingLine);
  EXPECT_EQ(lines[4], EndedLine);
  EXPECT_EQ(lines[5], "");
}

// A kernel without IPv6: the IPv6 socket cannot be made (EAFNOSUPPORT).
TEST(wireIPv6Absent, NoIPv6SocketLeavesTheIPv4LogAsBefore) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartDualServer(server, FreeTcpPort(),
                                          {"/usr/bin/env", "LD_PRELOAD=" RELMARK_IPV6_ABSENT_SHIM,
                                           // A sanitized build would refuse a library loaded before its runtime.
                                           "ASAN_OPTIONS=verify_asan_link_order=0"}));
  EXPECT_FALSE(server.process.ListeningIPv6Port());
  EXPECT_EQ(Ask(Over::IPv4, server.port, "r\n").bytes, "r" + AnswerTailAB);
  ASSERT_NO_FATAL_FAILURE(ExpectTheLogOfOneIPv4Request(server));
}

// The program on port 4113 (the namespace is empty: any port is free there) in a network
// namespace of its own, after the shell commands `setup` there.
void StartInOwnNetworkNamespace(ServerUnderTest& server, const std::string& setup) {
  server.directory = MakeScratchDirectory("relmark-wire6");
  ASSERT_FALSE(server.directory.empty());
  const std::string program = server.directory + "/relmark";
  ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program));
  ASSERT_TRUE(WriteFileBytes(server.directory + "/msgfile.txt", ReplyAB));
  server.argument = "4113";
  const std::string script = NetworkNamespaceScript(setup) + " && exec \"$0\" \"$1\"";
  ASSERT_TRUE(server.process.Start("/usr/bin/unshare", {"-n", "/bin/sh", "-c", script, program, server.argument},
                                   server.directory));
  ASSERT_TRUE(server.process.WaitForLine(ActivePrefix, 5000ms)) << server.Log();
  ASSERT_TRUE(server.process.WaitForListeningPort(5000ms)) << server.Log();
}

// Runs `body` in the program's network namespace, on a thread of its own.
void InNamespaceOf(const ServerUnderTest& server, const std::function<void()>& body) {
  std::thread client([&] {
    const std::string path = "/proc/" + std::to_string(server.process.Pid()) + "/ns/net";
    int name = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (name < 0 || setns(name, CLONE_NEWNET) != 0) return;
    close(name);
    body();
  });
  client.join();
}

// IPv6 switched off in a network namespace of the program's own: whether the kernel then
// refuses the socket or lets it listen on no address, IPv4 is served and logged as before.
TEST(wireIPv6Absent, SwitchedOffInANamespaceLeavesTheIPv4LogAsBefore) {
  const std::string setup =
      "sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 "
      "net.ipv6.conf.lo.disable_ipv6=1";
  if (std::string why = NetworkNamespaceUnavailable(setup); !why.empty()) GTEST_SKIP() << why;
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartInOwnNetworkNamespace(server, setup));
  std::string answer, refusedOverIPv6;
  InNamespaceOf(server, [&] {
    TcpClient overIPv6;
    refusedOverIPv6 = overIPv6.ConnectIPv6(4113, 1000ms) ? "connected" : "refused";
    answer = Ask(Over::IPv4, 4113, "r\n").bytes;
  });
  EXPECT_EQ(refusedOverIPv6, "refused");
  EXPECT_EQ(answer, "r" + AnswerTailAB);
  ASSERT_NO_FATAL_FAILURE(ExpectTheLogOfOneIPv4Request(server));
}

// A link-local peer is logged with its zone, as RFC 4007 writes it.
TEST(wireIPv6LinkLocal, APeerIsLoggedWithItsZone) {
  const std::string setup = "ip addr add fe80::5/64 dev lo nodad";
  if (std::string why = NetworkNamespaceUnavailable(setup); !why.empty()) GTEST_SKIP() << why;
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartInOwnNetworkNamespace(server, setup));
  std::string answer;
  InNamespaceOf(server, [&] {
    const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(4113);
    inet_pton(AF_INET6, "fe80::5", &to.sin6_addr);
    to.sin6_scope_id = if_nametoindex("lo");
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    if (send(client, "z\n", 2, 0) != 2) return;
    char buffer[256];
    for (ssize_t got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
    close(client);
  });
  EXPECT_EQ(answer, "z" + AnswerTailAB);
  std::optional<OutputLine> request = server.process.WaitForLine(RequestPrefix, 2000ms);
  ASSERT_TRUE(request) << server.Log();
  EXPECT_EQ(request->text, RequestPrefix + "fe80::5%lo");
}

}  // namespace
