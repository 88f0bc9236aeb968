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

using testsupport::FromMemoryBytes;
using testsupport::Str;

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
    text::ShortText dotted = net::AddressText(FromMemoryBytes(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]));
    EXPECT_EQ(Str(dotted), c.dotted);
  }
}

TEST(SwapBytes16, ExchangesTheTwoBytes) {
  EXPECT_EQ(net::SwapBytes16(0x0071), 0x7100);
  EXPECT_EQ(net::SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(net::SwapBytes16(0xFF00), 0x00FF);
  for (uint16_t value : {uint16_t{0}, uint16_t{0x0071}, uint16_t{0x1234}, uint16_t{0xFFFF}, uint16_t{0x8001}})
    EXPECT_EQ(net::SwapBytes16(net::SwapBytes16(value)), value);
}

TEST(PortField, HoldsThePortInNetworkOrder) {
  net::SocketAddress record{};
  record.port = net::PortField(113);
  uint8_t bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x71);

  record.port = net::PortField(0xABCD);
  std::memcpy(bytes, &record, sizeof record);
  EXPECT_EQ(bytes[2], 0xAB);
  EXPECT_EQ(bytes[3], 0xCD);
}

TEST(SocketAddress, HasTheIPv4RecordLayout) {
  // The layer copies the record byte for byte into the platform's sockaddr_in.
  EXPECT_EQ(offsetof(net::SocketAddress, family), 0u);
  EXPECT_EQ(offsetof(net::SocketAddress, port), 2u);
  EXPECT_EQ(offsetof(net::SocketAddress, address), 4u);
  EXPECT_EQ(offsetof(net::SocketAddress, zero), 8u);
}

int ReadReuseAddress(int socket) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
  return value;
}

TEST(SetReuseAddress, SwitchesTheOptionOnAndExplicitlyOff) {
  net::Socket s = net::CreateSocket(net::FamilyIPv4, net::TypeStream, 0);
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
  // A socket that could not be created goes through the reuse switch and bind unchecked.
  net::SocketAddress local{};
  local.family = net::FamilyIPv4;
  EXPECT_EQ(net::SetReuseAddress(-1, true), -1);
  EXPECT_EQ(net::BindSocket(-1, local, sizeof local), -1);
  EXPECT_EQ(net::NetClose(-1), -1);
}

TEST(NetStartup, ReportsReady) { EXPECT_EQ(net::NetStartup(), 0); }

// A listening socket on 127.0.0.1 with a port the platform picks, and its port.
struct Listener {
  net::Socket socket = -1;
  uint16_t port = 0;

  Listener() {
    socket = net::CreateSocket(net::FamilyIPv4, net::TypeStream, 0);
    if (socket < 0) return;
    net::SocketAddress local{};
    local.family = net::FamilyIPv4;
    local.port = net::PortField(0);
    local.address = FromMemoryBytes(127, 0, 0, 1);
    net::SetReuseAddress(socket, true);
    if (net::BindSocket(socket, local, sizeof local) != 0 || net::ListenSocket(socket, 5) != 0) {
      net::NetClose(socket);
      socket = -1;
      return;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
  }
  ~Listener() {
    if (socket >= 0) net::NetClose(socket);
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

// A connected pair: the server's end from AcceptConnection and the client's end.
struct Connection {
  Listener listener;
  int client = -1;
  net::Socket served = -1;
  net::SocketAddress peer{};
  int32_t peerLength = sizeof(net::SocketAddress);

  Connection() {
    if (listener.socket < 0) return;
    client = ConnectTo(listener.port);
    if (client < 0) return;
    served = net::AcceptConnection(listener.socket, peer, peerLength);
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
  EXPECT_EQ(c.peerLength, 16);
  EXPECT_EQ(c.peer.family, net::FamilyIPv4);
  EXPECT_EQ(Str(net::AddressText(c.peer.address)), "127.0.0.1");

  // The peer's name as the system resolver gives it for the same 4 bytes.
  hostent* entry = gethostbyaddr(&c.peer.address, 4, AF_INET);
  std::string expected = entry != nullptr && entry->h_name != nullptr ? entry->h_name : "";
  text::ShortText name;
  bool found = server::PlatformPeerLookup(c.peer.address, name);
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

TEST(SocketLayer, BindToAPortInUseFailsWithMinusOne) {
  Listener first;
  ASSERT_GE(first.socket, 0);
  net::Socket second = net::CreateSocket(net::FamilyIPv4, net::TypeStream, 0);
  ASSERT_GE(second, 0);
  net::SocketAddress local{};
  local.family = net::FamilyIPv4;
  local.port = net::PortField(first.port);
  local.address = 0;  // every local address, as the server binds
  net::SetReuseAddress(second, true);  // reuse does not let two sockets listen on one port
  EXPECT_EQ(net::BindSocket(second, local, sizeof local), -1);
  net::NetClose(second);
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
