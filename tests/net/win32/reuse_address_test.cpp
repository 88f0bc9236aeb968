// The Win32 socket layer's address option under wine: a listener's port is its own.
#include <winsock.h>

#include <gtest/gtest.h>

#include "net/net.h"

namespace {

constexpr int ExclusiveAddressUse = ~SO_REUSEADDR;  // winsock2.h's SO_EXCLUSIVEADDRUSE

int ReadOption(net::Socket socket, int option) {
  int value = -1;
  int length = sizeof value;
  EXPECT_EQ(getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, option, reinterpret_cast<char*>(&value), &length), 0);
  return value;
}

net::SocketAddress Loopback(uint16_t port) {
  net::SocketAddress local{};
  local.family = net::FamilyIPv4;
  local.port = net::PortField(port);
  local.address = htonl(INADDR_LOOPBACK);
  return local;
}

class SetReuseAddress : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(net::NetStartup(), 0); }
};

TEST_F(SetReuseAddress, SwitchesExclusiveUseAndNeverWindowsReuse) {
  net::Socket s = net::CreateSocket(net::FamilyIPv4, net::TypeStream, 0);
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
  net::Socket holder = net::CreateSocket(net::FamilyIPv4, net::TypeStream, 0);
  ASSERT_TRUE(net::IsValidSocket(holder));
  net::SetReuseAddress(holder, true);
  net::SocketAddress any = Loopback(0);
  ASSERT_EQ(net::BindSocket(holder, any, sizeof any), 0);
  ASSERT_EQ(net::ListenSocket(holder, 5), 0);
  const uint16_t port = net::LocalPort(holder);
  ASSERT_NE(port, 0);

  for (bool windowsReuse : {false, true}) {
    net::Socket second = net::CreateSocket(net::FamilyIPv4, net::TypeStream, 0);
    ASSERT_TRUE(net::IsValidSocket(second));
    if (windowsReuse) {
      int on = 1;
      setsockopt(static_cast<SOCKET>(second), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    } else {
      net::SetReuseAddress(second, true);
    }
    net::SocketAddress same = Loopback(port);
    EXPECT_NE(net::BindSocket(second, same, sizeof same), 0) << (windowsReuse ? "with SO_REUSEADDR" : "exclusive");
    net::NetClose(second);
  }
  net::NetClose(holder);
}

}  // namespace
