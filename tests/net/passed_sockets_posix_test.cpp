// Sockets passed by a service manager: whose they are and how many (the variables'
// texts), which descriptors can be served, the families a socket takes, and an IPv4
// client of a socket that takes both families seen as the IPv4 peer it is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/passed_sockets.h"
#include "support/addresses.h"
#include "support/tcp_client.h"

namespace {

using support::Str;

constexpr int64_t OwnPid = 4242;

TEST(PassedCount, IsTakenOnlyForThisProcessAndAPlainPositiveNumber) {
  struct Case {
    const char* listenPid;
    const char* listenFds;
    int32_t count;
  };
  const Case cases[] = {
      {"4242", "2", 2},
      {"4242", "1", 1},
      {"4242", "8", 8},
      {"4242", "9", net::PassedSocketCapacity + 1},                 // more than the program takes
      {"4242", "99999999999999", net::PassedSocketCapacity + 1},
      {"4243", "2", 0},                                            // another process's
      {"1", "2", 0},
      {nullptr, "2", 0},
      {"4242", nullptr, 0},
      {"4242", "0", 0},
      {"4242", "", net::UnreadableCount},                          // ours, but no count
      {"4242", "two", net::UnreadableCount},
      {"4242", "2x", net::UnreadableCount},
      {"4242", " 2", net::UnreadableCount},
      {"4242", "+2", net::UnreadableCount},
      {"4242", "-1", net::UnreadableCount},
      {"4242", "$2", net::UnreadableCount},
      {"4242", "0x1", net::UnreadableCount},
      {"4242", "12345678901234567890", net::UnreadableCount},     // too long to be a count
      {"4243", "2x", 0},                                           // another process's: not ours to judge
      {"04242", "2", 2},                                           // digits alone, leading zeros too
      {"4242 ", "2", 0},
      {"9999999999999999", "2", 0},                                // too long to be a pid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listenPid ? c.listenPid : "(unset)") + " / " + (c.listenFds ? c.listenFds : "(unset)"));
    EXPECT_EQ(net::PassedCount(c.listenPid, c.listenFds, OwnPid), c.count);
  }
}

// LISTEN_FDS comes from outside: the log shows it quoted, cut, and with every byte that
// could act on a terminal written out.
TEST(ShownVariable, QuotesCutsAndWritesOutWhatIsNotPrintable) {
  struct Case {
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      {"1x", "\"1x\""},
      {" 1", "\" 1\""},
      {"", "\"\""},
      {"1\x1b[2J\r\n\x7f\xff", "\"1\\x1b[2J\\x0d\\x0a\\x7f\\xff\""},
      {"a\"b\\c", "\"a\\x22b\\x5cc\""},
      {"123456789012345678901234", "\"123456789012345678901234\""},
      {"1234567890123456789012345", "\"123456789012345678901234\"..."},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(net::ShownVariable(c.value)), c.shown) << c.value;
}

// A descriptor of each kind, closed with the object.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

int ListeningTcp(int family, bool listening, int v6only = 1) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  sockaddr_storage local{};
  socklen_t length;
  if (family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = v6only ? in6addr_loopback : in6addr_any;
    length = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(local);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof in;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 || (listening && listen(fd, 5) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

int ListeningUnix() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  const std::string name = "relmark-passed-test-" + std::to_string(getpid());
  std::memcpy(local.sun_path + 1, name.data(), name.size());  // abstract: nothing to remove
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 || listen(fd, 5) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(PassedSocketProblem, OnlyAListeningStreamSocketOfIPv4OrIPv6IsServed) {
  Descriptor ipv4{ListeningTcp(AF_INET, true)};
  Descriptor notListening{ListeningTcp(AF_INET, false)};
  Descriptor datagram{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  Descriptor local{ListeningUnix()};
  Descriptor file{open("/dev/null", O_RDONLY | O_CLOEXEC)};
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  Descriptor pipeRead{pipeEnds[0]}, pipeWrite{pipeEnds[1]};
  for (int fd : {ipv4.fd, notListening.fd, datagram.fd, local.fd, file.fd}) ASSERT_GE(fd, 0);

  struct Case {
    const char* name;
    int fd;
    const char* problem;  // nullptr: served
  };
  std::vector<Case> cases = {
      {"IPv4, listening", ipv4.fd, nullptr},
      {"IPv4, bound, not listening", notListening.fd, "not listening"},
      {"a datagram socket", datagram.fd, "not a stream socket"},
      {"a local stream socket, listening", local.fd, "neither IPv4 nor IPv6"},
      {"a file", file.fd, "not a socket"},
      {"a pipe", pipeRead.fd, "not a socket"},
  };
  Descriptor ipv6{support::HostHasIPv6() ? ListeningTcp(AF_INET6, true) : -1};
  if (ipv6.fd >= 0) cases.push_back({"IPv6, listening", ipv6.fd, nullptr});
  // Last, so that no descriptor opened here takes its number.
  const int closedNumber = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(closedNumber);
  cases.push_back({"a closed descriptor", closedNumber, "not open"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* problem = net::PassedSocketProblem(c.fd);
    EXPECT_EQ(std::string(problem ? problem : "(served)"), std::string(c.problem ? c.problem : "(served)"));
  }
}

TEST(FamiliesServed, AnIPv6SocketWithoutV6OnlyTakesBoth) {
  if (!support::HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6";
  Descriptor ipv4{ListeningTcp(AF_INET, true)};
  Descriptor ipv6Only{ListeningTcp(AF_INET6, true, 1)};
  Descriptor dualStack{ListeningTcp(AF_INET6, true, 0)};
  EXPECT_EQ(net::FamiliesServed(ipv4.fd), net::ServesIPv4);
  EXPECT_EQ(net::FamiliesServed(ipv6Only.fd), net::ServesIPv6);
  EXPECT_EQ(net::FamiliesServed(dualStack.fd), net::ServesIPv4 | net::ServesIPv6);
}

// In a child of its own, where descriptors 3 and 4 can be set up as a manager passes them.
// The exit code has a bit for each thing that went wrong.
int TakeInAChild(const char* count, bool ownPid) {
  const pid_t child = fork();
  if (child == 0) {
    const int first = ListeningTcp(AF_INET, true), second = ListeningTcp(AF_INET, true);
    if (first < 0 || second < 0 || dup2(first, 3) != 3 || dup2(second, 4) != 4) _exit(64);
    setenv("LISTEN_PID", ownPid ? std::to_string(getpid()).c_str() : "1", 1);
    setenv("LISTEN_FDS", count, 1);
    setenv("LISTEN_FDNAMES", "one:two", 1);
    net::TakePassedSockets();
    int wrong = 0;
    if (getenv("LISTEN_PID") || getenv("LISTEN_FDS") || getenv("LISTEN_FDNAMES")) wrong |= 1;
    if (net::Passed.count != std::atoi(count) * ownPid) wrong |= 2;
    for (int i = 0; i < net::Passed.count; ++i)
      if (net::Passed.sockets[i] != 3 + i || (fcntl(3 + i, F_GETFD) & FD_CLOEXEC) == 0) wrong |= 4;
    if (!net::Passed.problem.Empty()) wrong |= 8;
    _exit(wrong);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(TakePassedSockets, TakesThemCloseOnExecAndUnsetsTheVariables) {
  EXPECT_EQ(TakeInAChild("2", true), 0) << "1: variables left, 2: count, 4: descriptors or close-on-exec, 8: a problem";
  EXPECT_EQ(TakeInAChild("1", true), 0);
  // Another process's: none taken, and the variables are gone all the same.
  EXPECT_EQ(TakeInAChild("2", false), 0);
}

// A count the program cannot use: the listening sockets passed are closed, so their
// clients are refused, and whatever else the process holds stays open.
TEST(TakePassedSockets, ACountItCannotUseClosesThePassedListeningSocketsAlone) {
  for (const char* count : {"1x", "9", " 1"}) {
    SCOPED_TRACE(count);
    const pid_t child = fork();
    if (child == 0) {
      // Made above the numbers they are to take, then put there.
      int ends[2];
      if (pipe(ends) != 0) _exit(64);
      const int made[3] = {ListeningTcp(AF_INET, true), ends[0], ListeningTcp(AF_INET, true)};
      int high[3];
      for (int i = 0; i < 3; ++i) high[i] = fcntl(made[i], F_DUPFD_CLOEXEC, 20);
      for (int fd : {made[0], made[1], made[2], ends[1]}) close(fd);
      for (int i = 0; i < 3; ++i)
        if (high[i] < 0 || dup2(high[i], 3 + i) != 3 + i || close(high[i]) != 0) _exit(64);
      setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
      setenv("LISTEN_FDS", count, 1);
      net::TakePassedSockets();
      int wrong = 0;
      if (fcntl(3, F_GETFD) >= 0 || fcntl(5, F_GETFD) >= 0) wrong |= 1;
      if (fcntl(4, F_GETFD) < 0) wrong |= 2;
      if (net::Passed.count != 0 || Str(net::Passed.refusedCount) != "\"" + std::string(count) + "\"") wrong |= 4;
      if (getenv("LISTEN_PID") || getenv("LISTEN_FDS")) wrong |= 8;
      _exit(wrong);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128, 0)
        << "1: a listening socket left open, 2: the pipe closed, 4: count or shown value, 8: variables left";
  }
}

net::PeerAddress PeerOf(const char* ipv6Text) {
  net::IPv6Address address{};
  EXPECT_EQ(inet_pton(AF_INET6, ipv6Text, address.bytes), 1) << ipv6Text;
  return net::PeerOfIPv6Socket(address);
}

TEST(PeerOfIPv6Socket, AnIPv4MappedAddressIsTheIPv4Peer) {
  struct Case {
    const char* reported;
    net::Family family;
    const char* text;
  };
  const Case cases[] = {
      {"::ffff:127.0.0.1", net::Family::IPv4, "127.0.0.1"},
      {"::ffff:192.0.2.33", net::Family::IPv4, "192.0.2.33"},
      {"::1", net::Family::IPv6, "::1"},
      {"::127.0.0.1", net::Family::IPv6, "::127.0.0.1"},               // the old compatible form is not mapped
      {"::ffff:0:192.0.2.33", net::Family::IPv6, "::ffff:0:c000:221"},  // nor a translated one
      {"64:ff9b::192.0.2.33", net::Family::IPv6, "64:ff9b::c000:221"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    const net::PeerAddress peer = PeerOf(c.reported);
    EXPECT_EQ(peer.family, c.family);
    EXPECT_EQ(Str(net::AddressText(peer)), c.text);
  }
  // The same peer as one that came over an IPv4 socket, so the name cache takes it as one.
  EXPECT_TRUE(net::SamePeer(PeerOf("::ffff:127.0.0.1"), net::IPv4Peer(htonl(INADDR_LOOPBACK))));
}

TEST(PeerOfIPv6Socket, AnIPv4ClientOfADualStackSocketIsAcceptedAsIPv4) {
  if (!support::HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6";
  Descriptor dualStack{ListeningTcp(AF_INET6, true, 0)};
  ASSERT_GE(dualStack.fd, 0);
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(net::LocalPort(dualStack.fd)));
  net::PeerAddress peer;
  Descriptor accepted{net::AcceptPeer(dualStack.fd, peer)};
  ASSERT_GE(accepted.fd, 0);
  EXPECT_EQ(peer.family, net::Family::IPv4);
  EXPECT_EQ(Str(net::AddressText(peer)), "127.0.0.1");
}

}  // namespace
