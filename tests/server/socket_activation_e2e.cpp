// The real program under socket activation: started by systemd-socket-activate on the
// first connection, which it answers; both families over two passed sockets; an IPv4
// client of a socket that takes both families logged as IPv4; no socket of its own;
// SIGTERM ends it in order and leaves a passed socket listening for the manager; and
// the variables meant for another process, or naming what cannot be served, leave it
// binding its port as before.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_under_test.h"
#include "support/program_process.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

const char* const SocketActivate = "/usr/bin/systemd-socket-activate";
// Sets the variables for the process that the shell becomes ($$), then becomes the program.
const std::string AsPassedTo = "exec \"$0\" \"$@\"";

struct ActivatedServer {
  std::string directory = MakeScratchDirectory("relmark-activate");
  std::string program = directory + "/relmark";
  ProgramProcess process;

  ~ActivatedServer() {
    if (process.Running()) {
      process.SendSignal(SIGTERM);
      process.WaitForExit(8000ms);
    }
    RemoveDirectory(directory);
  }

  bool Ready() {
    return !directory.empty() && CopyExecutable(RELMARK_BINARY, program) &&
           WriteFileBytes(directory + "/msgfile.txt", "A\r\nB\r\n");
  }

  // The manager's lines go to a file; the program's are the only lines read.
  bool StartActivated(const std::vector<std::string>& listens, const std::string& argument) {
    std::vector<std::string> words{"-c", "exec 2>\"$0\"; exec \"$@\"", directory + "/activate.log", SocketActivate};
    for (const std::string& address : listens) words.insert(words.end(), {"-l", address});
    words.insert(words.end(), {program, argument});
    return process.Start("/bin/sh", words, directory);
  }

  // The program with `variables` set for it and `passed` as its descriptors from 3 on,
  // `options` before the argument.
  bool StartWith(const std::string& variables, std::vector<int> passed, const std::string& argument,
                 const std::vector<std::string>& options = {}) {
    process.PassDescriptors(std::move(passed));
    std::vector<std::string> words{"-c", variables + "; " + AsPassedTo, program};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(argument);
    return process.Start("/bin/sh", words, directory);
  }

  std::vector<std::string> LogLines() const { return support::LogLines(process); }
  std::string Log() const { return LogText(process); }

  void Stop() { ASSERT_TRUE(StopsInOrder(process)); }
};

Received Ask(TcpClient& client, std::string_view request) {
  client.Send(request);
  return client.ReadUntilClosed(5000ms);
}

class wireSocketActivation : public testing::Test {
 protected:
  void SetUp() override {
    if (access(SocketActivate, X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is not installed (Debian's systemd)";
    ASSERT_TRUE(server.Ready());
  }
  ActivatedServer server;
};

// The client that makes the manager start the program waits in the queue and is answered
// like any other; the program binds nothing, so no line about a port it could not open.
TEST_F(wireSocketActivation, TheFirstConnectionStartsTheProgramAndIsAnswered) {
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.StartActivated({"127.0.0.1:" + std::to_string(port)}, "113"));
  ASSERT_EQ(server.process.WaitForListeningPort(5000ms), port);
  TcpClient first;
  ASSERT_TRUE(first.Connect(port));
  Received answer = Ask(first, "6191, 23\r\n");
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes, "6191, 23" + AnswerTailAB);
  TcpClient second;
  ASSERT_TRUE(second.Connect(port));
  EXPECT_EQ(Ask(second, "again\n").bytes, "again" + AnswerTailAB);
  EXPECT_EQ(server.process.ListeningDescriptors(), std::vector<int>{3});

  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_EQ(lines.size(), 8u) << server.Log();
  EXPECT_EQ(lines[0], ActivePrefix + "113]");
  EXPECT_TRUE(IsRequestLineOf(lines[1], "127.0.0.1")) << lines[1];
  EXPECT_EQ(lines[2], SendingLine);
  EXPECT_TRUE(IsRequestLineOf(lines[3], "127.0.0.1")) << lines[3];
  EXPECT_EQ(lines[4], SendingLine);
  EXPECT_EQ(lines[5], ClosingLine);
  EXPECT_EQ(lines[6], EndedLine);
}

TEST_F(wireSocketActivation, BothFamiliesAreServedOverTwoPassedSockets) {
  if (!HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6 on [::1]";
  const uint16_t port = FreeTcpPort();
  const std::string portText = std::to_string(port);
  ASSERT_TRUE(server.StartActivated({"127.0.0.1:" + portText, "[::1]:" + portText}, portText));
  ASSERT_EQ(server.process.WaitForListeningIPv6Port(5000ms), port);
  TcpClient overIPv6;
  ASSERT_TRUE(overIPv6.ConnectIPv6(port));
  EXPECT_EQ(Ask(overIPv6, "six\r\n").bytes, "six" + AnswerTailAB);
  // Queued on both at once: each is answered, the sockets taking turns.
  TcpClient four, six, fourAgain;
  ASSERT_TRUE(four.Connect(port));
  ASSERT_TRUE(six.ConnectIPv6(port));
  ASSERT_TRUE(fourAgain.Connect(port));
  EXPECT_EQ(Ask(four, "4\n").bytes, "4" + AnswerTailAB);
  EXPECT_EQ(Ask(six, "6\n").bytes, "6" + AnswerTailAB);
  EXPECT_EQ(Ask(fourAgain, "4\n").bytes, "4" + AnswerTailAB);
  // Its listening sockets are exactly the two it was given.
  EXPECT_EQ(server.process.ListeningDescriptors(), (std::vector<int>{3, 4}));

  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_GE(lines.size(), 9u) << server.Log();
  EXPECT_EQ(lines[0], ActivePrefix + portText + "]");
  EXPECT_TRUE(IsRequestLineOf(lines[1], "::1")) << lines[1];
  int overIPv4 = 0, overIPv6Lines = 0;
  for (const std::string& line : lines) {
    overIPv4 += IsRequestLineOf(line, "127.0.0.1");
    overIPv6Lines += IsRequestLineOf(line, "::1");
    EXPECT_EQ(line.find("Unable"), std::string::npos) << line;
  }
  EXPECT_EQ(overIPv4, 2);
  EXPECT_EQ(overIPv6Lines, 2);
}

std::string ReadSetting(const char* path) {
  std::ifstream file(path);
  std::string value;
  file >> value;
  return value;
}

// What `ListenStream=113` gives: one [::] socket without IPV6_V6ONLY.
TEST_F(wireSocketActivation, AnIPv4ClientOfADualStackSocketIsLoggedAsIPv4) {
  if (!HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6 on [::1]";
  if (ReadSetting("/proc/sys/net/ipv6/bindv6only") != "0") GTEST_SKIP() << "[::] takes IPv6 alone on this host";
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.StartActivated({"[::]:" + std::to_string(port)}, "113"));
  ASSERT_EQ(server.process.WaitForListeningIPv6Port(5000ms), port);
  for (const char* request : {"first\n", "cached\n"}) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    EXPECT_EQ(Ask(client, request).bytes, std::string(request, std::strlen(request) - 1) + AnswerTailAB);
  }
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_GE(lines.size(), 5u) << server.Log();
  EXPECT_TRUE(IsRequestLineOf(lines[1], "127.0.0.1")) << lines[1];
  EXPECT_EQ(lines[3], lines[1]);
}

// A listening socket of the test's own, bound to a free loopback port.
int ListeningSocket(int type, bool listening) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || (listening && listen(fd, 5) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// The manager keeps its copy of the socket and listens on after the program has ended,
// for the next start: the stop must not shut it.
TEST_F(wireSocketActivation, TheStopLeavesThePassedSocketListeningForTheManager) {
  const int managers = ListeningSocket(SOCK_STREAM, true);
  ASSERT_GE(managers, 0);
  const uint16_t port = PortOf(managers);
  ASSERT_TRUE(server.StartWith("export LISTEN_PID=$$ LISTEN_FDS=1", {managers}, "113"));
  TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(Ask(client, "r\n").bytes, "r" + AnswerTailAB);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  EXPECT_EQ(server.LogLines().front(), ActivePrefix + "113]");

  TcpClient next;
  EXPECT_TRUE(next.Connect(port, 2000ms)) << "the passed socket no longer listens";
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int accepted = accept4(managers, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) close(accepted);
  close(managers);
}

// As the units run it: in parallel on the passed socket. A silent client holds nobody,
// and the stop closes it at once, leaving the socket listening for the manager.
TEST_F(wireSocketActivation, InParallelASilentClientHoldsNobody) {
  const int managers = ListeningSocket(SOCK_STREAM, true);
  ASSERT_GE(managers, 0);
  const uint16_t port = PortOf(managers);
  ASSERT_TRUE(server.StartWith("export LISTEN_PID=$$ LISTEN_FDS=1", {managers}, "113", {"--parallel"}));
  TcpClient silent, client;
  ASSERT_TRUE(silent.Connect(port));
  ASSERT_TRUE(client.Connect(port));
  Received got = Ask(client, "p\n");
  EXPECT_EQ(got.bytes, "p" + AnswerTailAB);
  ASSERT_TRUE(got.firstByteAt);
  EXPECT_LE(MsBetween(got.connectStartedAt, *got.firstByteAt), 1000.0) << "held by the silent client";
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  EXPECT_TRUE(silent.ReadUntilClosed(0ms).closed);
  EXPECT_EQ(server.LogLines().front(), ActivePrefix + "113]");
  TcpClient next;
  EXPECT_TRUE(next.Connect(port, 2000ms)) << "the passed socket no longer listens";
  close(managers);
}

// Whether the process is stopped, waiting for it up to two seconds.
bool WaitUntilStopped(pid_t pid) {
  for (int tries = 0; tries < 200; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    if (name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'T') return true;
    usleep(10000);
  }
  return false;
}

// The watchdog's way: SIGABRT to a stopped program, then SIGCONT. The signal is taken
// before the server thread goes on, so the client that connected meanwhile is not
// accepted by the dying process and stays in the manager's queue for the next start.
TEST_F(wireSocketActivation, AClientQueuedBeforeAnEndingSignalIsLeftToTheManager) {
  const int managers = ListeningSocket(SOCK_STREAM, true);
  ASSERT_GE(managers, 0);
  const uint16_t port = PortOf(managers);
  ASSERT_TRUE(server.StartWith("export LISTEN_PID=$$ LISTEN_FDS=1", {managers}, "113"));
  ASSERT_TRUE(server.process.WaitForLine(ActivePrefix, 5000ms));
  ASSERT_TRUE(server.process.SendSignal(SIGSTOP));
  ASSERT_TRUE(WaitUntilStopped(server.process.Pid()));
  TcpClient waiting;
  ASSERT_TRUE(waiting.Connect(port));
  ASSERT_TRUE(waiting.Send("w\n"));
  ASSERT_TRUE(server.process.SendSignal(SIGABRT));
  ASSERT_TRUE(server.process.SendSignal(SIGCONT));
  std::optional<int> status = server.process.WaitForExit(5000ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;

  const int accepted = accept4(managers, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  EXPECT_GE(accepted, 0) << "the dying process took the client";
  if (accepted >= 0) close(accepted);
  close(managers);
  for (const std::string& line : server.LogLines()) EXPECT_FALSE(IsRequestLineOf(line, "127.0.0.1")) << line;
}

enum class Passed { ListeningSocket, DatagramSocket, BoundNotListening };

struct FallbackCase {
  const char* name;
  const char* variables;  // shell commands run before the program; $$ is its pid
  Passed passed;          // the descriptor passed as 3
  std::string line;       // the line about it, before the port; empty: none
  bool passedRefused = false;  // the passed listening socket closed: its clients refused
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class wireSocketActivationFallback : public testing::TestWithParam<FallbackCase> {};

// The program binds the port of its argument itself, as without a manager.
TEST_P(wireSocketActivationFallback, BindsThePortItself) {
  const FallbackCase& c = GetParam();
  ActivatedServer server;
  ASSERT_TRUE(server.Ready());
  const int descriptor = c.passed == Passed::DatagramSocket ? ListeningSocket(SOCK_DGRAM, false)
                                                            : ListeningSocket(SOCK_STREAM, c.passed == Passed::ListeningSocket);
  ASSERT_GE(descriptor, 0);
  sockaddr_in passedAddress{};
  socklen_t passedLength = sizeof passedAddress;
  ASSERT_EQ(getsockname(descriptor, reinterpret_cast<sockaddr*>(&passedAddress), &passedLength), 0);
  const uint16_t port = FreeTcpPort();
  const std::string argument = std::to_string(port);
  // A client already in the passed socket's queue when the program starts.
  TcpClient queued;
  if (c.passed == Passed::ListeningSocket) {
    ASSERT_TRUE(queued.Connect(ntohs(passedAddress.sin_port)));
  }
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(server.StartWith(c.variables, {descriptor}, argument));
  close(descriptor);
  ASSERT_TRUE(server.process.WaitForLine(ActivePrefix, 5000ms)) << server.Log();
  TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(Ask(client, "own\n").bytes, "own" + AnswerTailAB);
  if (c.passedRefused) {
    // The only copy left was the program's: closed, the queued client is reset and the
    // port refuses new ones.
    const Received dropped = queued.ReadUntilClosed(3000ms);
    EXPECT_TRUE(dropped.closed && dropped.bytes.empty()) << "the queued client was left waiting";
    const int passedClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(passedClient, 0);
    EXPECT_NE(connect(passedClient, reinterpret_cast<sockaddr*>(&passedAddress), passedLength), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_LT(MsBetween(started, Clock::now()), 3000.0);
    close(passedClient);
  }
  ASSERT_NO_FATAL_FAILURE(server.Stop());

  std::vector<std::string> expected;
  if (!c.line.empty()) {
    expected.push_back(c.line);
    // A descriptor's line says what the program does instead.
    if (c.line.rfind("Unable to use passed ", 0) == 0) expected.back() += " - opening port " + argument + " itself";
  }
  expected.push_back(ActivePrefix + argument + "]");
  std::vector<std::string> lines = server.LogLines();
  ASSERT_GE(lines.size(), expected.size() + 2) << server.Log();
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, wireSocketActivationFallback,
    testing::Values(
        FallbackCase{"LISTEN_PID of another process", "export LISTEN_PID=1 LISTEN_FDS=1", Passed::ListeningSocket, ""},
        FallbackCase{"LISTEN_FDS of 0", "export LISTEN_PID=$$ LISTEN_FDS=0", Passed::ListeningSocket, ""},
        FallbackCase{"LISTEN_PID not a number", "export LISTEN_PID=x$$ LISTEN_FDS=1", Passed::ListeningSocket, ""},
        FallbackCase{"LISTEN_PID alone", "export LISTEN_PID=$$; unset LISTEN_FDS", Passed::ListeningSocket, ""},
        FallbackCase{"a datagram socket", "export LISTEN_PID=$$ LISTEN_FDS=1", Passed::DatagramSocket,
                     "Unable to use passed descriptor 3: not a stream socket"},
        FallbackCase{"a socket that does not listen", "export LISTEN_PID=$$ LISTEN_FDS=1", Passed::BoundNotListening,
                     "Unable to use passed descriptor 3: not listening"},
        FallbackCase{"one more than was passed", "export LISTEN_PID=$$ LISTEN_FDS=2", Passed::ListeningSocket,
                     "Unable to use passed descriptor 4: not open"},
        // A count it cannot use: named, and the passed socket closed.
        FallbackCase{"LISTEN_FDS 1x", "export LISTEN_PID=$$ LISTEN_FDS=1x", Passed::ListeningSocket,
                     "Unable to use the sockets passed: LISTEN_FDS=\"1x\"", true},
        FallbackCase{"LISTEN_FDS not a number", "export LISTEN_PID=$$ LISTEN_FDS=one", Passed::ListeningSocket,
                     "Unable to use the sockets passed: LISTEN_FDS=\"one\"", true},
        FallbackCase{"LISTEN_FDS with a blank", "export LISTEN_PID=$$ LISTEN_FDS=' 1'", Passed::ListeningSocket,
                     "Unable to use the sockets passed: LISTEN_FDS=\" 1\"", true},
        FallbackCase{"LISTEN_FDS signed", "export LISTEN_PID=$$ LISTEN_FDS=+1", Passed::ListeningSocket,
                     "Unable to use the sockets passed: LISTEN_FDS=\"+1\"", true},
        FallbackCase{"LISTEN_FDS in hexadecimal", "export LISTEN_PID=$$ LISTEN_FDS=0x1", Passed::ListeningSocket,
                     "Unable to use the sockets passed: LISTEN_FDS=\"0x1\"", true},
        FallbackCase{"LISTEN_FDS of 20 digits", "export LISTEN_PID=$$ LISTEN_FDS=10000000000000000001",
                     Passed::ListeningSocket, "Unable to use the sockets passed: LISTEN_FDS=\"10000000000000000001\"", true},
        FallbackCase{"LISTEN_FDS with an escape", "export LISTEN_PID=$$ LISTEN_FDS=\"$(printf '1\\033[2J')\"",
                     Passed::ListeningSocket, "Unable to use the sockets passed: LISTEN_FDS=\"1\\x1b[2J\"", true},
        FallbackCase{"LISTEN_FDS above 8", "export LISTEN_PID=$$ LISTEN_FDS=9", Passed::ListeningSocket,
                     "Unable to use the sockets passed: LISTEN_FDS=\"9\"", true}),
    [](const testing::TestParamInfo<FallbackCase>& info) {
      std::string name;
      for (const char* at = info.param.name; *at; ++at)
        if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
      return name;
    });

}  // namespace
