// RELMRKW.EXE without a console window: standard output a pipe with no console at all,
// as a service wrapper starts it, or a file in a console whose input still gives keys.
// No screen is drawn; every log line and the usage text go there as UTF-8 with CR LF.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;

const std::string UsageText =
    "Relmark - Written on: Nov 16 2007. \r\nWin32 Version: 1.00.\r\n\r\nUsage: RELMRKW.EXE port\r\n\r\n";

class wineHeadless : public WineTest {};

// Without an argument the usage text ends the program with 1; asked for (/?, -h, --help,
// the switches in any case) it names --parallel, /install, /uninstall, README.TXT and the
// build's version too and ends with 0, without opening a port; --parallel before them
// changes neither. A switch it does not know is refused with that text and 1, never
// taken for a port.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::string output;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class wineHeadlessUsage : public WineTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(wineHeadlessUsage, GoesToStandardOutputWithItsExitCode) {
  const UsageCase& c = GetParam();
  WineProgram program(std::nullopt);
  ASSERT_TRUE(program.Ready());
  support::ProgramProcess& process = program.StartWithoutConsole(c.arguments);
  ASSERT_TRUE(process.WaitForOutputEnd(StartBound));
  std::optional<int> status = process.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exitCode) << support::DescribeStatus(*status);
  EXPECT_EQ(process.Output(), c.output);
}

const std::string HelpText = UsageText.substr(0, UsageText.size() - 2) +
                             "       RELMRKW.EXE --parallel port  serves up to 512 clients at once\r\n"
                             "       RELMRKW.EXE /install [port]  registers the service (port 113 if none)\r\n"
                             "       RELMRKW.EXE /uninstall       stops the service and removes it\r\n"
                             "More in README.TXT beside RELMRKW.EXE.\r\n"
                             "Build " RELMARK_VERSION "\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(Cases, wineHeadlessUsage,
                         testing::Values(UsageCase{"NoArgument", {}, 1, UsageText},
                                         UsageCase{"SlashQuestionMark", {"/?"}, 0, HelpText},
                                         UsageCase{"LongHelp", {"--help"}, 0, HelpText},
                                         UsageCase{"SlashH", {"/h"}, 0, HelpText},
                                         UsageCase{"DashQuestionMark", {"-?"}, 0, HelpText},
                                         UsageCase{"SlashHelp", {"/help"}, 0, HelpText},
                                         UsageCase{"SlashCapitalH", {"/H"}, 0, HelpText},
                                         UsageCase{"SlashCapitalHelp", {"/HELP"}, 0, HelpText},
                                         UsageCase{"SlashMixedCaseHelp", {"/Help"}, 0, HelpText},
                                         UsageCase{"UnknownSwitch", {"/instal"}, 1, "Unknown switch: /instal\r\n" + HelpText},
                                         UsageCase{"ParallelAlone", {"--parallel"}, 1, UsageText},
                                         UsageCase{"ParallelThenHelp", {"--parallel", "/?"}, 0, HelpText}),
                         [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(wineHeadless, WithoutAConsoleEachLogLineGoesToStandardOutput) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  support::ProgramProcess& process = program.StartWithoutConsole({std::to_string(port)});
  const std::string active = ActivePrefix + std::to_string(port) + "]";
  ASSERT_TRUE(process.WaitForLine(active, StartBound)) << process.Output();
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, ReactionBound));

  support::TcpClient client;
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

// Standard output a pipe that is full and not read, started without a console.
class StalledOutput {
 public:
  StalledOutput(const WineProgram& program, uint16_t port) {
    if (!support::MakeFullPipe(ends_)) return;
    const std::string portText = std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      int nothing = open("/dev/null", O_RDONLY);
      dup2(nothing, 0);
      dup2(ends_[1], 1);
      if (chdir(program.Folder().c_str()) != 0) _exit(126);
      execl(Wine.c_str(), Wine.c_str(), program.Path().c_str(), portText.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends_[1]);
    ends_[1] = -1;
  }
  ~StalledOutput() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (ends_[0] >= 0) close(ends_[0]);
  }
  bool Started() const { return pid_ > 0; }
  // What the pipe gives from now on, until `needle` has come or `timeout` has passed.
  std::string ReadUntil(const std::string& needle, std::chrono::milliseconds timeout) {
    std::string got;
    Eventually(
        [&] {
          pollfd wait{ends_[0], POLLIN, 0};
          char block[4096];
          if (poll(&wait, 1, 20) == 1) {
            ssize_t count = read(ends_[0], block, sizeof block);
            if (count > 0) got.append(block, static_cast<size_t>(count));
          }
          return got.find(needle) != std::string::npos;
        },
        timeout);
    return got;
  }

 private:
  int ends_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Whoever reads the output cannot stall the server: with the pipe full, the port is
// opened and clients are answered; the lines follow once the pipe is read.
TEST_F(wineHeadless, OutputThatDoesNotFlowHoldsUpNoAnswer) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  StalledOutput output(program, port);
  ASSERT_TRUE(output.Started());
  ASSERT_TRUE(Eventually([&] { return Listening(port); }, StartBound)) << "not listening";
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("xyz\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "xyzA\r\nB\r\n\r\n\r\n\r\n");

  const std::string got = output.ReadUntil(SendingLine + "\r\n", ReactionBound);
  EXPECT_NE(got.find(ActivePrefix + std::to_string(port) + "]\r\nRequest from: 127.0.0.1"), std::string::npos)
      << got.substr(got.find_first_not_of('f') == std::string::npos ? got.size() : got.find_first_not_of('f'));
}

// A port another program holds: the failure line for every attempt, and once after the
// first the reason in the system's words (a text, not an error number).
TEST_F(wineHeadless, ARefusedBindSaysWhyOnce) {
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  support::PortHolder holder(port);
  ASSERT_TRUE(holder.Holding());
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  support::ProgramProcess& process = program.StartWithoutConsole({std::to_string(port)});
  const std::string failure = "Unable to open port " + std::to_string(port) + " - trying again in 10 seconds!";
  const std::string reason = "Unable to bind port " + std::to_string(port) + ": ";
  ASSERT_TRUE(process.WaitForLine(failure, StartBound)) << process.Output();
  // The second attempt comes 10 s after the first.
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string output = process.Output();
        return output.find(failure, output.find(failure) + 1) != std::string::npos;
      },
      10s + ReactionBound))
      << process.Output();
  const std::string output = process.Output();
  const size_t told = output.find("\r\n" + reason);
  ASSERT_EQ(told, output.find(failure) + failure.size()) << output;
  const std::string why = output.substr(told + 2 + reason.size(), output.find("\r\n", told + 2) - told - 2 - reason.size());
  EXPECT_FALSE(why.empty()) << output;
  EXPECT_NE(why.rfind("error ", 0), 0u) << "a number, not a text: " << why;
  EXPECT_EQ(output.find(reason, told + 2 + reason.size()), std::string::npos) << "told twice\n" << output;
}

// Standard error a pipe that is full and never read: the reason cannot be told, and the
// server goes on to serve once the port is free.
TEST_F(wineHeadless, AFullStandardErrorHoldsUpNoServing) {
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  auto holder = std::make_unique<support::PortHolder>(port);
  ASSERT_TRUE(holder->Holding());
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  int ends[2];
  ASSERT_TRUE(support::MakeFullPipe(ends));
  support::ProgramProcess process;
  process.PassDescriptors({ends[1]});
  ASSERT_TRUE(process.Start("/bin/sh", {"-c", "exec 2>&3 3>&-; exec \"$@\"", "sh", Wine, program.Path(),
                                         std::to_string(port)},
                            program.Folder()));
  close(ends[1]);
  const std::string argument = std::to_string(port);
  ASSERT_TRUE(process.WaitForLine("Unable to bind port " + argument + ": ", StartBound)) << process.Output();
  holder.reset();
  ASSERT_TRUE(process.WaitForLine(ActivePrefix + argument + "]", 10s + StartBound)) << process.Output();
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("r\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "rA\r\nB\r\n\r\n\r\n\r\n");
  close(ends[0]);
}

// The quit key from the console, the lines (code page 437 glyphs as UTF-8) in the file.
TEST_F(wineHeadless, RedirectedInAConsoleReadsKeysAndEndsInOrder) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string log = program.Folder() + "/out.txt";
  support::TerminalSession& session =
      program.StartInCmd(program.CommandLine({std::to_string(port)}) + " > " + WindowsPath(log));
  const std::string active = ActivePrefix + std::to_string(port) + "]\r\n";
  ASSERT_TRUE(session.WaitUntil([&] { return FileText(log) == active; }, StartBound)) << FileText(log);
  ASSERT_TRUE(session.WaitUntil([&] { return Listening(port); }, ReactionBound));
  session.Send("-");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << FileText(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  EXPECT_EQ(FileText(log), active + ClosingLine + "\r\n" + EndedLine + "\r\n\r\n");
  EXPECT_EQ(RowWith(session, "Relmark"), 0) << "a screen was drawn\n" << session.ScreenText();
}

// A wrapper stops a console program by sending Ctrl-C to its console: without a screen
// that is an orderly stop. The client connected before it is still answered, and the
// log ends with the closing lines.
TEST_F(wineHeadless, CtrlCWithoutAScreenEndsInOrderAndAnswersTheClientInFlight) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string log = program.Folder() + "/out.txt";
  support::TerminalSession& session = program.StartWithOutputTo(log, {std::to_string(port)});
  const std::string active = ActivePrefix + std::to_string(port) + "]\r\n";
  ASSERT_TRUE(session.WaitUntil([&] { return FileText(log) == active; }, StartBound)) << FileText(log);
  ASSERT_TRUE(session.WaitUntil([&] { return Listening(port); }, ReactionBound));
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(session.WaitUntil([&] { return FileText(log).find("Request from: ") != std::string::npos; },
                                ReactionBound));
  session.Send("\x03");
  ASSERT_TRUE(session.WaitUntil([&] { return FileText(log).find(ClosingLine) != std::string::npos; },
                                ReactionBound))
      << FileText(log);
  ASSERT_TRUE(client.Send("xyz\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "xyzA\r\nB\r\n\r\n\r\n\r\n");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << FileText(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  const std::string text = FileText(log);
  const std::string closing = ClosingLine + "\r\n" + SendingLine + "\r\n" + EndedLine + "\r\n\r\n";
  ASSERT_GE(text.size(), closing.size()) << text;
  EXPECT_EQ(text.substr(text.size() - closing.size()), closing) << text;
}

}  // namespace
