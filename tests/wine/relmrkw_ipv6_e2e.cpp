// RELMRKW.EXE on both families: one program on one port answers a client on 127.0.0.1
// and one on ::1 alike, and logs each peer's address as the Linux build does.
#include <string>

#include <gtest/gtest.h>

#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;

class wineIPv6 : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (IsSkipped()) return;
    if (!support::HostHasIPv6()) GTEST_SKIP() << "this host has no IPv6 on [::1]";
  }
};

TEST_F(wineIPv6, BothFamiliesAreAnsweredOnOnePortAndLoggedByAddress) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(ListeningWithoutConsole(program, port, true));
  support::ProgramProcess& process = program.Process();

  const struct {
    bool ipv6;
    std::string line;  // the log line of the peer, as the Linux build writes it
  } cases[] = {{true, support::ExpectedIPv6LoopbackLine()}, {false, "Request from: 127.0.0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipv6 ? "::1" : "127.0.0.1");
    support::TcpClient client;
    ASSERT_TRUE(c.ipv6 ? client.ConnectIPv6(port) : client.Connect(port));
    ASSERT_TRUE(client.Send("6191, 23\r\n"));
    EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "6191, 23A\r\nB\r\n\r\n\r\n\r\n");
    ASSERT_TRUE(process.WaitForLine(c.line.substr(0, c.line.find(" [")), ReactionBound)) << process.Output();
  }
  const std::string output = process.Output();
  EXPECT_NE(output.find("\r\n" + cases[0].line + "\r\nSending Message: \r\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("IPv6 - serving IPv4"), std::string::npos) << output;
}

}  // namespace
