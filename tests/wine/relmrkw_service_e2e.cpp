// RELMRKW.EXE as a Windows service under wine's service manager, in a prefix of its own:
// registered by /install (once), started and stopped by sc as Windows starts and stops
// services, its log in its file, its exit code told, removed by /uninstall.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;

// A command's standard output and its exit code.
struct Ran {
  std::string output;
  int exitCode = -1;
};

Ran RunCommand(const std::string& command) {
  Ran ran;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return ran;
  char block[4096];
  for (size_t got; (got = fread(block, 1, sizeof block, pipe)) > 0;) ran.output.append(block, got);
  const int status = pclose(pipe);
  ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class wineService : public WineTest {
 protected:
  static inline std::string scratch;
  static inline std::string prefix;
  static std::string PrefixScript() { return std::string(RELMARK_SOURCE_DIR) + "/tests/wine/wine_prefix.sh"; }

  static void SetUpTestSuite() {
    if (std::string(RELMARK_WIN32_PROGRAM).empty()) return;
    scratch = support::MakeScratchDirectory("relmark-service-prefix");
    prefix = scratch + "/prefix";
    RunCommand("sh " + Quoted(PrefixScript()) + " make " + Quoted(prefix));
  }
  static void TearDownTestSuite() {
    if (prefix.empty()) return;
    RunCommand("sh " + Quoted(PrefixScript()) + " remove " + Quoted(prefix));
    support::RemoveDirectory(scratch);
  }
  void SetUp() override {
    WineTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(std::ifstream(prefix + "/system.reg").good()) << "no wine prefix in " << prefix;
    setenv("WINEPREFIX", prefix.c_str(), 1);
  }

  static Ran Wine(const std::string& arguments) { return RunCommand(Quoted(winetest::Wine) + " " + arguments); }
  static std::string State() { return Wine("sc query Relmark").output; }
  // The service's log file, wherever the prefix puts %ProgramData%.
  static std::string LogText() {
    const Ran found = RunCommand("find " + Quoted(prefix + "/drive_c") + " -name relmark.log");
    std::ifstream file(found.output.substr(0, found.output.find('\n')), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

double SecondsSince(support::Clock::time_point from) {
  return std::chrono::duration<double>(support::Clock::now() - from).count();
}

TEST_F(wineService, InstallStartQueryStopUninstall) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string portText = std::to_string(port);

  const Ran installed = Wine(Quoted(program.Path()) + " /install " + portText);
  EXPECT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_NE(installed.output.find("Service Relmark installed on port " + portText), std::string::npos)
      << installed.output;
  // Once only: a second registration is reported, not made.
  const Ran again = Wine(Quoted(program.Path()) + " /install " + portText);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("installed already"), std::string::npos) << again.output;
  // Wine's sc has no qc: the registration as the manager keeps it.
  const std::string configuration = Wine("reg query 'HKLM\\System\\CurrentControlSet\\Services\\Relmark'").output;
  for (const std::string& value : {std::string("Start    REG_DWORD    0x2\r\n"), "RELMRKW.EXE\" /service --parallel " + portText + "\r\n",
                                   std::string("Description    REG_SZ    Answers every client")})
    EXPECT_NE(configuration.find(value), std::string::npos) << value << " in\n" << configuration;

  const auto startAsked = support::Clock::now();
  Wine("sc start Relmark");
  ASSERT_TRUE(Eventually([] { return State().find("RUNNING") != std::string::npos; }, StartBound)) << State();
  const double startSeconds = SecondsSince(startAsked);
  // Running once it listens: a client is answered at once.
  EXPECT_TRUE(Listening(port));
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("xyz\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "xyzA\r\nB\r\n\r\n\r\n\r\n");
  // Run with --parallel: beside a silent client another is answered at once, where one at
  // a time it would wait out the silent one's 5 s. The stop closes the silent one.
  support::TcpClient silent, beside;
  ASSERT_TRUE(silent.Connect(port));
  ASSERT_TRUE(beside.Connect(port));
  ASSERT_TRUE(beside.Send("par\n"));
  const support::Received besideAnswer = beside.ReadUntilClosed(ReactionBound);
  EXPECT_EQ(besideAnswer.bytes, "parA\r\nB\r\n\r\n\r\n\r\n");
  ASSERT_TRUE(besideAnswer.closedAt);
  EXPECT_LT(support::MsBetween(besideAnswer.connectStartedAt, *besideAnswer.closedAt), 2500.0);

  const auto stopAsked = support::Clock::now();
  Wine("sc stop Relmark");
  ASSERT_TRUE(Eventually([] { return State().find("STOPPED") != std::string::npos; }, 30s)) << State();
  const double stopSeconds = SecondsSince(stopAsked);
  std::cout << "start -> running " << startSeconds << " s, stop -> stopped " << stopSeconds << " s\n";
  EXPECT_NE(State().find("WIN32_EXIT_CODE    : 0 "), std::string::npos) << State();
  const std::string log = LogText();
  EXPECT_NE(log.find(ActivePrefix + portText + "]\r\nRequest from: 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find(SendingLine + "\r\n" + ClosingLine + "\r\n" + EndedLine + "\r\n"), std::string::npos) << log;

  const Ran removed = Wine(Quoted(program.Path()) + " /uninstall");
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_NE(removed.output.find("Service Relmark removed"), std::string::npos) << removed.output;
  EXPECT_NE(Wine("sc query Relmark").exitCode, 0) << "still registered";
  EXPECT_EQ(Wine(Quoted(program.Path()) + " /uninstall").exitCode, 1);
}

// A start that fails (here: no port in the command line, so the usage text) is told to
// the manager with the program's exit code.
TEST_F(wineService, AFailedStartTellsItsExitCode) {
  WineProgram program(std::nullopt);
  ASSERT_TRUE(program.Ready());
  ASSERT_EQ(Wine("sc create RelmarkBroken binPath= " + Quoted("\"" + WindowsPath(program.Path()) + "\" /service"))
                .exitCode,
            0);
  Wine("sc start RelmarkBroken");
  const auto stopped = [] { return Wine("sc query RelmarkBroken").output.find("STOPPED") != std::string::npos; };
  EXPECT_TRUE(Eventually(stopped, StartBound));
  const std::string state = Wine("sc query RelmarkBroken").output;
  EXPECT_NE(state.find("WIN32_EXIT_CODE    : 1066 "), std::string::npos) << state;
  EXPECT_NE(state.find("SERVICE_EXIT_CODE  : 1 "), std::string::npos) << state;
  Wine("sc delete RelmarkBroken");
}

}  // namespace
