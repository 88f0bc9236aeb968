// RELMRKW.EXE without a console window: standard output a pipe with no console at all,
// as a service wrapper starts it, or a file in a console whose input still gives keys.
// No screen is drawn; every log line and the usage text go there as UTF-8 with CR LF.
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;

const std::string UsageText =
    "Relmark - Written on: Nov 16 2007. \r\nWin32 Version: 1.00.\r\n\r\nUsage: RELMRKW.EXE port\r\n\r\n";

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class wineHeadless : public WineTest {};

TEST_F(wineHeadless, UsageTextGoesToStandardOutputAndEndsWithOne) {
  WineProgram program(std::nullopt);
  ASSERT_TRUE(program.Ready());
  testsupport::ProgramProcess& process = program.StartWithoutConsole({});
  ASSERT_TRUE(process.WaitForOutputEnd(StartBound));
  std::optional<int> status = process.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << testsupport::DescribeStatus(*status);
  EXPECT_EQ(process.Output(), UsageText);
}

TEST_F(wineHeadless, WithoutAConsoleEachLogLineGoesToStandardOutput) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = testsupport::FreeTcpPort();
  ASSERT_NE(port, 0);
  testsupport::ProgramProcess& process = program.StartWithoutConsole({std::to_string(port)});
  const std::string active = ActivePrefix + std::to_string(port) + "]";
  ASSERT_TRUE(process.WaitForLine(active, StartBound)) << process.Output();
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, ReactionBound));

  testsupport::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("xyz\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "xyzA\r\nB\r\n\r\n\r\n\r\n");
  ASSERT_TRUE(process.WaitForLine(SendingLine, ReactionBound)) << process.Output();
  // Nothing but the lines: no screen, no escape sequences, a CR LF after each.
  const std::string output = process.Output();
  const size_t request = output.find("\r\nRequest from: 127.0.0.1");
  EXPECT_EQ(output.substr(0, active.size() + 2), active + "\r\n");
  ASSERT_NE(request, std::string::npos) << output;
  EXPECT_EQ(output.substr(output.size() - SendingLine.size() - 2), SendingLine + "\r\n");
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
}

// The quit key from the console, the lines (code page 437 glyphs as UTF-8) in the file.
TEST_F(wineHeadless, RedirectedInAConsoleReadsKeysAndEndsInOrder) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = testsupport::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string log = program.Folder() + "/out.txt";
  testsupport::TerminalSession& session =
      program.StartInCmd(program.CommandLine({std::to_string(port)}) + " > " + WindowsPath(log));
  const std::string active = ActivePrefix + std::to_string(port) + "]\r\n";
  ASSERT_TRUE(session.WaitUntil([&] { return FileText(log) == active; }, StartBound)) << FileText(log);
  ASSERT_TRUE(session.WaitUntil([&] { return Listening(port); }, ReactionBound));
  session.Send("-");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << FileText(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testsupport::DescribeStatus(*status);
  EXPECT_EQ(FileText(log), active + ClosingLine + "\r\n" + EndedLine + "\r\n\r\n");
  EXPECT_EQ(RowWith(session, "Relmark"), 0) << "a screen was drawn\n" << session.ScreenText();
}

}  // namespace
