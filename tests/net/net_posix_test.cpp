// The socket layer: its conversions, the address-reuse switch, start-up, and the calls the
// server makes, over real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/net.h"
#include "support/addresses.h"
#include "server/peer_names.h"

namespace {

using Clock = std::chrono::steady_clock;

using support::FromMemoryBytes;
using support::Str;

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

struct AddressCase {
  uint8_t bytes[4];
  const char* dotted;
};

TEST(AddressText, GivesTheFourBytesInMemoryOrder) {
  const AddressCase cases[] = {
      {{127, 0, 0, 1}, "127.0.0.1"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},  // the longest text, 15 characters
      {{10, 0, 0, 1}, "10.0.0.1"},
      {{1, 2, 3, 4}, "1.2.3.4"},
  };
  for (const AddressCase& c : cases) {
    text::ShortText dotted = net::AddressText(net::IPv4Peer(FromMemoryBytes(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3])));
    EXPECT_EQ(Str(dotted), c.dotted);
  }
}

int ReadReuseAddress(int socket) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
  return value;
}

TEST(SetReuseAddress, SwitchesTheOptionOnAndExplicitlyOff) {
  net::Socket s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(ReadReuseAddress(s), 0);  // a fresh socket starts with it off

  EXPECT_EQ(net::SetReuseAddress(s, true), 0);
  EXPECT_NE(ReadReuseAddress(s), 0);
  // Off must really reach setsockopt with 0, not leave the option as it was.
  EXPECT_EQ(net::SetReuseAddress(s, false), 0);
  EXPECT_EQ(ReadReuseAddress(s), 0);
  EXPECT_EQ(net::SetReuseAddress(s, true), 0);
  EXPECT_NE(ReadReuseAddress(s), 0);
  EXPECT_EQ(net::NetClose(s), 0);
}

TEST(SocketLayer, AnInvalidHandleFailsWithMinusOne) {
  EXPECT_EQ(net::SetReuseAddress(-1, true), -1);
  EXPECT_EQ(net::NetClose(-1), -1);
}

TEST(NetStartup, ReportsReady) { EXPECT_EQ(net::NetStartup(), 0); }

// An IPv4 listening socket with a port the platform picks, and its port.
struct Listener {
  net::Socket socket = net::InvalidSocket;
  uint16_t port = 0;

  Listener() {
    if (net::OpenListeningSocket(net::Family::IPv4, 0, 5, socket).result == net::ListenResult::Listening)
      port = net::LocalPort(socket);
  }
  ~Listener() {
    if (net::IsValidSocket(socket)) net::NetClose(socket);
  }
};

int ConnectTo(uint16_t port) {
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(client);
    return -1;
  }
  return client;
}

// A connected pair: the server's end from AcceptPeer and the client's end.
struct Connection {
  Listener listener;
  int client = -1;
  net::Socket served = -1;
  net::PeerAddress peer{};

  Connection() {
    if (listener.socket < 0) return;
    client = ConnectTo(listener.port);
    if (client < 0) return;
    // The listening socket never waits in accept: the connect has completed by now.
    served = net::AcceptPeer(listener.socket, peer);
  }
  ~Connection() {
    if (served >= 0) net::NetClose(served);
    if (client >= 0) close(client);
  }
  bool Ready() const { return served >= 0 && client >= 0; }
};

TEST(SocketLayer, AcceptsAClientAndReportsItsAddress) {
  Connection c;
  ASSERT_TRUE(c.Ready());
  EXPECT_EQ(c.peer.family, net::Family::IPv4);
  EXPECT_EQ(Str(net::AddressText(c.peer)), "127.0.0.1");

  // The peer's name as the system resolver gives it for the same 4 bytes.
  const net::IPv4Address address = net::IPv4Of(c.peer);
  hostent* entry = gethostbyaddr(&address, 4, AF_INET);
  std::string expected = entry != nullptr && entry->h_name != nullptr ? entry->h_name : "";
  text::ShortText name;
  bool found = server::PlatformPeerLookup(c.peer, server::PeerLookupBoundMs, name);
  EXPECT_EQ(found, entry != nullptr);
  if (found) {
    EXPECT_EQ(Str(name), expected);
  }
}

TEST(SocketLayer, ReceiveTakesAtMostTheBufferAndSendGoesOutWhole) {
  Connection c;
  ASSERT_TRUE(c.Ready());
  std::string request(300, 'q');
  ASSERT_EQ(send(c.client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Once all 300 bytes are waiting, the one receive still takes only 200.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  int waiting = 0;
  while (Clock::now() < deadline) {
    if (ioctl(c.served, FIONREAD, &waiting) == 0 && waiting >= 300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(waiting, 300);
  uint8_t buffer[200];
  EXPECT_EQ(net::Receive(c.served, buffer, sizeof buffer, 0), 200);

  const uint8_t answer[] = {'o', 'k', 0, 200, '\r', '\n'};
  EXPECT_EQ(net::Send(c.served, answer, sizeof answer, 0), static_cast<int32_t>(sizeof answer));
  uint8_t back[sizeof answer] = {};
  size_t have = 0;
  while (have < sizeof back) {
    ssize_t n = recv(c.client, back + have, sizeof back - have, 0);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ASSERT_EQ(have, sizeof back);
  EXPECT_EQ(std::memcmp(back, answer, sizeof back), 0);
}

TEST(SocketLayer, AListeningSocketOnAPortInUseFailsAtItsBind) {
  Listener first;
  ASSERT_TRUE(net::IsValidSocket(first.socket));
  // Address reuse, which the layer switches on, does not let two sockets listen on one port.
  net::Socket second = net::InvalidSocket;
  const net::ListenOutcome outcome = net::OpenListeningSocket(net::Family::IPv4, first.port, 5, second);
  EXPECT_EQ(outcome.result, net::ListenResult::Failed);
  EXPECT_STREQ(outcome.step, "bind");
  EXPECT_EQ(outcome.error, EADDRINUSE);
  EXPECT_STREQ(net::ListenErrorText(outcome.error), "Address already in use");
  EXPECT_FALSE(net::IsValidSocket(second));
}

TEST(WaitReadable, TimesOutOnASilentPeer) {
  Connection c;
  ASSERT_TRUE(c.Ready());
  auto start = Clock::now();
  EXPECT_EQ(net::WaitReadable(c.served, 300), 0);
  EXPECT_GE(ElapsedMs(start), 250);
}

TEST(WaitReadable, ReportsDataAlreadyThere) {
  Connection c;
  ASSERT_TRUE(c.Ready());
  ASSERT_EQ(send(c.client, "x", 1, 0), 1);
  EXPECT_EQ(net::WaitReadable(c.served, 10000), 1);
}

TEST(WaitReadable, WakesWhenDataArrivesDuringTheWait) {
  Connection c;
  ASSERT_TRUE(c.Ready());
  // Whether the byte comes before or during the wait, the wait must end with 1 well
  // before its long time-out.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send(c.client, "x", 1, 0);
  });
  auto start = Clock::now();
  int32_t ready = net::WaitReadable(c.served, 20000);
  sender.join();
  EXPECT_EQ(ready, 1);
  EXPECT_LT(ElapsedMs(start), 15000);
}

TEST(WaitReadable, ReportsAPeerThatClosed) {
  Connection c;
  ASSERT_TRUE(c.Ready());
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shutdown(c.client, SHUT_WR);
  });
  auto start = Clock::now();
  int32_t ready = net::WaitReadable(c.served, 20000);
  closer.join();
  EXPECT_EQ(ready, 1);
  EXPECT_LT(ElapsedMs(start), 15000);
  uint8_t byte;
  EXPECT_EQ(net::Receive(c.served, &byte, 1, 0), 0);  // closed: nothing to answer
}

TEST(NetStartup, ASendToAPeerThatHasGoneDoesNotRaiseSigpipe) {
  // In a child, so that a SIGPIPE ends the child and not the test run.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (net::NetStartup() != 0) _exit(2);
    int result = 3;
    {
      Connection c;
      if (!c.Ready()) _exit(4);
      close(c.client);
      c.client = -1;
      // The first send after the close may still be taken; the peer's reset makes a
      // later one fail, which is where SIGPIPE would come.
      const uint8_t bytes[] = {'a', 'b', 'c'};
      auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline) {
        if (net::Send(c.served, bytes, sizeof bytes, 0) < 0) {
          result = 0;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "child ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: start-up failed, 3: no send failed, 4: no connection";
}

}  // namespace
