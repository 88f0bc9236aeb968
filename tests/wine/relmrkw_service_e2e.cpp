// RELMRKW.EXE as a Windows service under wine's service manager, in a prefix of its own:
// registered by /install (once, on a port of 1 to 65535 alone), started and stopped by sc
// as Windows starts and stops services, running while its port is held, its log dated in
// its file and started anew at 1 MiB, its exit code told, removed by /uninstall.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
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

  void TearDown() override {
    // Whatever a test left registered goes, so that the next one can register it.
    if (prefix.empty() || Wine("sc query Relmark").exitCode != 0) return;
    Wine("sc stop Relmark");
    Wine("sc delete Relmark");
  }

  static Ran Wine(const std::string& arguments) { return RunCommand(Quoted(winetest::Wine) + " " + arguments); }
  static std::string State() { return Wine("sc query Relmark").output; }
  static bool InState(const char* state) { return State().find(state) != std::string::npos; }
  // %ProgramData%\Relmark, the service's log folder, wherever the prefix puts it (wine's
  // service manager gives its services another %ProgramData% than wine's programs): the
  // folder of the file the service wrote, "" before it did.
  static std::string LogFolder() {
    const Ran found = RunCommand("find " + Quoted(prefix + "/drive_c") + " -name relmark.log");
    const std::string path = found.output.substr(0, found.output.find('\n'));
    return path.empty() ? path : path.substr(0, path.rfind('/'));
  }
  static std::string LogText(const std::string& name = "relmark.log") { return FileText(LogFolder() + "/" + name); }
  static void RemoveLogs() { RunCommand("find " + Quoted(prefix + "/drive_c") + " -name 'relmark.log*' -delete"); }
  static std::string EventSource() {
    return Wine("reg query 'HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Relmark'").output;
  }
};

// Each line begins with the local date and time; what follows each stamp, line by line.
testing::AssertionResult Unstamped(const std::string& log, std::string& lines) {
  static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  lines.clear();
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find("\r\n", start);
    if (end == std::string::npos) return testing::AssertionFailure() << "a line without its end in\n" << log;
    const std::string line = log.substr(start, end - start);
    if (!std::regex_search(line, stamp)) return testing::AssertionFailure() << "not dated: " << line << " in\n" << log;
    lines += line.substr(20) + "\r\n";
    start = end + 2;
  }
  return testing::AssertionSuccess();
}

double SecondsSince(support::Clock::time_point from) {
  return std::chrono::duration<double>(support::Clock::now() - from).count();
}

TEST_F(wineService, InstallStartQueryStopUninstall) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string portText = std::to_string(port);

  RemoveLogs();
  const Ran installed = Wine(Quoted(program.Path()) + " /install " + portText);
  EXPECT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_NE(installed.output.find("Service Relmark installed on port " + portText), std::string::npos)
      << installed.output;
  // Its events' texts are in the program: the Event Viewer is told where.
  const std::string source = EventSource();
  EXPECT_NE(source.find("EventMessageFile    REG_EXPAND_SZ    " + WindowsPath(program.Path()) + "\r\n"),
            std::string::npos) << source;
  EXPECT_NE(source.find("TypesSupported    REG_DWORD    0x7\r\n"), std::string::npos) << source;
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
  std::string log;
  ASSERT_TRUE(Unstamped(LogText(), log));
  EXPECT_NE(log.find(ActivePrefix + portText + "]\r\nRequest from: 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find(SendingLine + "\r\n" + ClosingLine + "\r\n" + EndedLine + "\r\n"), std::string::npos) << log;

  const Ran removed = Wine(Quoted(program.Path()) + " /uninstall");
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_NE(removed.output.find("Service Relmark removed"), std::string::npos) << removed.output;
  EXPECT_NE(Wine("sc query Relmark").exitCode, 0) << "still registered";
  EXPECT_EQ(EventSource().find("EventMessageFile"), std::string::npos) << "the event source stays";
  EXPECT_EQ(Wine(Quoted(program.Path()) + " /uninstall").exitCode, 1);
}

// A port is a number of 1 to 65535: anything else is refused, and nothing registered.
TEST_F(wineService, InstallRefusesWhatIsNoPort) {
  WineProgram program("A\r\n");
  ASSERT_TRUE(program.Ready());
  for (const char* port : {"99999", "65536", "0", "abc"}) {
    SCOPED_TRACE(port);
    const Ran refused = Wine(Quoted(program.Path()) + " /install " + port);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_EQ(refused.output, std::string("Not a port (1 to 65535): ") + port + "\r\n");
    EXPECT_NE(Wine("sc query Relmark").exitCode, 0) << "registered";
    EXPECT_EQ(EventSource().find("EventMessageFile"), std::string::npos) << "an event source registered";
  }
}

// A port another program holds keeps the service from no state: it is running at once,
// trying the port every 10 s, says why once, dated and in its own words alone, serves
// as soon as the port is free, and stops in order meanwhile too.
TEST_F(wineService, RunsWhileItsPortIsHeldAndServesOnceFreed) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string portText = std::to_string(port);
  auto holder = std::make_unique<support::PortHolder>(port);
  ASSERT_TRUE(holder->Holding());
  RemoveLogs();
  ASSERT_EQ(Wine(Quoted(program.Path()) + " /install " + portText).exitCode, 0);

  // Stopped while it waits for the port, it ends in order.
  Wine("sc start Relmark");
  ASSERT_TRUE(Eventually([] { return InState("RUNNING"); }, 10s)) << State();
  const auto stopAsked = support::Clock::now();
  Wine("sc stop Relmark");
  ASSERT_TRUE(Eventually([] { return InState("STOPPED"); }, 30s)) << State();
  std::cout << "held port: stop -> stopped " << SecondsSince(stopAsked) << " s\n";
  EXPECT_NE(State().find("WIN32_EXIT_CODE    : 0 "), std::string::npos) << State();
  RemoveLogs();

  const auto startAsked = support::Clock::now();
  Wine("sc start Relmark");
  ASSERT_TRUE(Eventually([] { return InState("RUNNING"); }, 10s)) << State();
  std::cout << "held port: start -> running " << SecondsSince(startAsked) << " s\n";
  const std::string failure = "Unable to open port " + portText + " - trying again in 10 seconds!\r\n";
  const std::string reason = "Unable to bind port " + portText + ": ";
  std::string log;
  // The second attempt, 10 s after the first.
  ASSERT_TRUE(Eventually(
      [&] { return Unstamped(LogText(), log) && log.find(failure, log.find(failure) + 1) != std::string::npos; },
      10s + StartBound))
      << log;
  EXPECT_EQ(log.find(failure + reason), 0u) << log;
  EXPECT_EQ(log.find(reason, failure.size() + reason.size()), std::string::npos) << "told twice\n" << log;
  EXPECT_EQ(log.find("relmark: "), std::string::npos) << "a copy in the Unix style\n" << log;

  holder.reset();
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, 10s + StartBound)) << LogText();
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("held\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "heldA\r\nB\r\n\r\n\r\n\r\n");
  Wine("sc stop Relmark");
  ASSERT_TRUE(Eventually([] { return InState("STOPPED"); }, 30s)) << State();
  ASSERT_TRUE(Unstamped(LogText(), log));
  EXPECT_NE(log.find(ActivePrefix + portText + "]\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(ClosingLine + "\r\n" + EndedLine + "\r\n"), std::string::npos) << log;

  EXPECT_EQ(Wine(Quoted(program.Path()) + " /uninstall").exitCode, 0);
}

// The file starts anew once a line would take it past 1 MiB, while the service runs:
// what was there goes to relmark.log.1, whole lines alone.
TEST_F(wineService, StartsItsLogAnewAtOneMebibyteWhileRunning) {
  WineProgram program("A\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string portText = std::to_string(port);
  ASSERT_EQ(Wine(Quoted(program.Path()) + " /install " + portText).exitCode, 0);
  // A first run makes the file; then it is made just under the cap, so that the
  // service's first lines take it past.
  RemoveLogs();
  Wine("sc start Relmark");
  ASSERT_TRUE(Eventually([] { return InState("RUNNING"); }, StartBound)) << State();
  Wine("sc stop Relmark");
  ASSERT_TRUE(Eventually([] { return InState("STOPPED"); }, 30s)) << State();
  const std::string folder = LogFolder();
  ASSERT_FALSE(folder.empty()) << "no log";
  const std::string seedLine = "2027-01-03 06:51:36 " + std::string(78, 'x') + "\r\n";
  std::string seed;
  while (seed.size() + seedLine.size() < 1024 * 1024 - 20) seed += seedLine;
  ASSERT_TRUE(support::WriteFileBytes(folder + "/relmark.log", seed));

  Wine("sc start Relmark");
  ASSERT_TRUE(Eventually([] { return InState("RUNNING"); }, StartBound)) << State();
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, ReactionBound));
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("big\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "bigA\r\n\r\n\r\n\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return LogText().find(SendingLine) != std::string::npos; }, ReactionBound))
      << LogText();
  const std::string old = LogText("relmark.log.1");
  EXPECT_LE(old.size(), 1024u * 1024u);
  EXPECT_EQ(old.rfind(seed, 0), 0u) << "relmark.log.1 does not begin with what was there";
  std::string log;
  ASSERT_TRUE(Unstamped(old.substr(seed.size()) + LogText(), log));
  EXPECT_NE(log.find(ActivePrefix + portText + "]\r\nRequest from: 127.0.0.1"), std::string::npos) << log;
  EXPECT_LT(LogText().size(), 4096u);
  Wine("sc stop Relmark");
  ASSERT_TRUE(Eventually([] { return InState("STOPPED"); }, 30s)) << State();
  EXPECT_EQ(Wine(Quoted(program.Path()) + " /uninstall").exitCode, 0);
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
