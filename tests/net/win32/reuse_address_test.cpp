// The Win32 socket layer's address option under wine: a listener's port is its own.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "net/net.h"

namespace {

constexpr int ExclusiveAddressUse = SO_EXCLUSIVEADDRUSE;

int ReadOption(net::Socket socket, int option) {
  int value = -1;
  int length = sizeof value;
  EXPECT_EQ(getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, option, reinterpret_cast<char*>(&value), &length), 0);
  return value;
}

class SetReuseAddress : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(net::NetStartup(), 0); }
};

TEST_F(SetReuseAddress, SwitchesExclusiveUseAndNeverWindowsReuse) {
  net::Socket s = static_cast<net::Socket>(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(net::IsValidSocket(s));
  EXPECT_EQ(net::SetReuseAddress(s, true), 0);
  EXPECT_NE(ReadOption(s, ExclusiveAddressUse), 0);
  EXPECT_EQ(ReadOption(s, SO_REUSEADDR), 0);
  EXPECT_EQ(net::SetReuseAddress(s, false), 0);
  EXPECT_EQ(ReadOption(s, ExclusiveAddressUse), 0);
  net::NetClose(s);
}

// Whatever a second socket asks for, it cannot bind the port a listener holds: the
// server sees the port busy and retries instead of sharing or taking it.
TEST_F(SetReuseAddress, AListenersPortCannotBeBoundByAnotherSocket) {
  net::Socket holder = net::InvalidSocket;
  ASSERT_EQ(net::OpenListeningSocket(net::Family::IPv4, 0, 5, holder).result, net::ListenResult::Listening);
  EXPECT_NE(ReadOption(holder, ExclusiveAddressUse), 0);
  const uint16_t port = net::LocalPort(holder);
  ASSERT_NE(port, 0);

  net::Socket second = net::InvalidSocket;
  EXPECT_EQ(net::OpenListeningSocket(net::Family::IPv4, port, 5, second).result, net::ListenResult::Failed);
  SOCKET reusing = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(reusing, INVALID_SOCKET);
  int on = 1;
  setsockopt(reusing, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in same{};
  same.sin_family = AF_INET;
  same.sin_port = htons(port);
  EXPECT_NE(bind(reusing, reinterpret_cast<const sockaddr*>(&same), sizeof same), 0) << "with SO_REUSEADDR";
  closesocket(reusing);
  net::NetClose(holder);
}

}  // namespace
