// RELMRKW.EXE, the Win32 build, run by wine under a pseudo-terminal on which wine's
// console draws, read through the terminal emulator: the usage text, the answer bytes
// and log lines, the bind retry, a silent client, the start screen and the ways out.
// Each program runs from a scratch directory of its own, with its msgfile.txt beside it.
// Suite names start with "wine" so that `ctest -R wine` picks these out.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;
using support::Clock;
using support::MsBetween;
using support::TerminalSession;

const std::string LinuxProgram = RELMARK_BINARY;

// Wine 8 differs from Windows here; each difference the tests allow for is named once.
namespace wine8 {
// After Ctrl-C a process ends with exit code 0, not STATUS_CONTROL_C_EXIT (0xC000013A).
constexpr int ControlCExitCode = 0;
// Attribute 0x07 reaches the terminal as a colour reset: light grey on black reads as
// the terminal's own colours (TerminalCell gives those as 7 on 0, so comparing colour
// numbers and not `defaultColours` allows for it).
}  // namespace wine8

// The host name wine's gethostbyaddr gives for 127.0.0.1 comes from this machine's
// resolver: ask it the same way.
std::string RequestLine() {
  std::string line = "Request from: 127.0.0.1";
  const in_addr_t loopback = htonl(INADDR_LOOPBACK);
  const hostent* host = gethostbyaddr(&loopback, sizeof loopback, AF_INET);
  if (host != nullptr && host->h_name != nullptr && std::string(host->h_name) != "127.0.0.1")
    line += " [" + std::string(host->h_name).substr(0, 80) + "]";
  return line;
}

class wine : public WineTest {
 protected:
  // Started on a free port with `replyFile` beside it; returns once the active line is
  // on the screen and the port is listening.
  void StartServer(const std::optional<std::string>& replyFile, const std::string& argument = "") {
    port_ = support::FreeTcpPort();
    ASSERT_NE(port_, 0);
    argument_ = argument.empty() ? std::to_string(port_) : argument;
    program_ = std::make_unique<WineProgram>(replyFile);
    ASSERT_TRUE(program_->Ready());
    TerminalSession& session = program_->Start({argument_});
    ASSERT_TRUE(Shows(session, ActivePrefix + argument_ + "]", StartBound)) << session.ScreenText();
    activeAfterMs_ = MsBetween(program_->StartedAt(), Clock::now());
    // The active line comes just before the listen call.
    ASSERT_TRUE(session.WaitUntil([&] { return Listening(port_); }, ReactionBound)) << "not listening";
  }

  TerminalSession& Session() { return program_->Session(); }

  uint16_t port_ = 0;
  std::string argument_;
  std::unique_ptr<WineProgram> program_;
  double activeAfterMs_ = 0;
};

// ---------------------------------------------------------------------------------
// Usage

// Without an argument: the usage text and exit code 1. From a Command Prompt the window
// stays with the prompt; a window of its own (Explorer's double-click, or wine started
// straight from a terminal) waits for a key before it closes with the program.
struct UsageWindowCase {
  const char* name;
  bool ownWindow;
};
void PrintTo(const UsageWindowCase& c, std::ostream* out) { *out << c.name; }

class wineUsage : public WineTest, public testing::WithParamInterface<UsageWindowCase> {};

TEST_P(wineUsage, WithoutArgumentShowsTheWin32UsageTextAndEndsWithOne) {
  const UsageWindowCase& c = GetParam();
  WineProgram program(std::nullopt);
  ASSERT_TRUE(program.Ready());
  TerminalSession& session = c.ownWindow ? program.Start({}) : program.StartInCmd(program.CommandLine({}));
  const std::string keyLine = "Press a key to close this window.";
  std::vector<std::string> usage = {"Relmark - Written on: Nov 16 2007. ", "Win32 Version: 1.00.", "",
                                    "Usage: RELMRKW.EXE port", ""};
  if (c.ownWindow) {
    usage.push_back(keyLine);
    ASSERT_TRUE(Shows(session, keyLine, StartBound)) << session.ScreenText();
    EXPECT_FALSE(session.WaitForExit(std::chrono::milliseconds(500)).has_value()) << "closed without a key";
    session.Send("x");
  }
  std::optional<int> status = session.WaitForExit(StartBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << session.ScreenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << support::DescribeStatus(*status);
  // Wine may end with 1 for reasons of its own: the text shows that the program ran.
  for (int row = 1; row <= static_cast<int>(usage.size()); ++row) {
    const std::string& expected = usage[static_cast<size_t>(row - 1)];
    EXPECT_EQ(session.RowText(row), expected + std::string(80 - expected.size(), ' ')) << "row " << row;
  }
  if (!c.ownWindow) {
    EXPECT_EQ(RowWith(session, keyLine), 0) << session.ScreenText();
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, wineUsage,
                         testing::Values(UsageWindowCase{"FromACommandPrompt", false},
                                         UsageWindowCase{"InAWindowOfItsOwn", true}),
                         [](const testing::TestParamInfo<UsageWindowCase>& info) { return info.param.name; });

// Asked for, the usage text is plain lines after what the console window showed, which
// stays: from a Command Prompt the line echoed before it is still there above it.
class wineHelp : public WineTest {};

TEST_F(wineHelp, IsPlainLinesBelowWhatTheWindowShowed) {
  WineProgram program(std::nullopt);
  ASSERT_TRUE(program.Ready());
  TerminalSession& session = program.StartInCmd("echo earlier line& " + program.CommandLine({"/?"}));
  std::optional<int> status = session.WaitForExit(StartBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << session.ScreenText();
  const std::vector<std::string> lines = {"earlier line",
                                          "Relmark - Written on: Nov 16 2007.",
                                          "Win32 Version: 1.00.",
                                          "",
                                          "Usage: RELMRKW.EXE port",
                                          "       RELMRKW.EXE --parallel port  serves up to 512 clients at once",
                                          "       RELMRKW.EXE /install [port]  registers the service (port 113 if none)",
                                          "       RELMRKW.EXE /uninstall       stops the service and removes it",
                                          "More in README.TXT beside RELMRKW.EXE."};
  const int first = RowWith(session, "earlier line");
  ASSERT_NE(first, 0) << session.ScreenText();
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(session.TrimmedRow(first + static_cast<int>(i)), lines[i]) << session.ScreenText();
}

// ---------------------------------------------------------------------------------
// Answers and log lines

struct AnswerCase {
  const char* name;
  std::optional<std::string> replyFile;
  std::string request;
  std::string expected;
};
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class wineAnswer : public wine, public testing::WithParamInterface<AnswerCase> {};

TEST_P(wineAnswer, IsTheRequestLineFollowedByTheReplyLinesAndIsLogged) {
  const AnswerCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartServer(c.replyFile));
  RecordProperty("StartToActiveMs", static_cast<int>(activeAfterMs_));
  std::printf("start to \"Server Active\" under wine: %.0f ms\n", activeAfterMs_);

  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_TRUE(client.Send(c.request));
  support::Received got = client.ReadUntilClosed(ReactionBound);
  EXPECT_TRUE(got.closed) << "the server did not close the connection";
  EXPECT_EQ(got.bytes, c.expected);

  TerminalSession& session = Session();
  ASSERT_TRUE(Shows(session, SendingLine, ReactionBound)) << session.ScreenText();
  const int active = RowWith(session, ActivePrefix);
  const int request = RowWith(session, RequestLine() + " ");
  const int sending = RowWith(session, SendingLine);
  EXPECT_TRUE(active < request && request == sending - 1) << session.ScreenText();
}

const std::string TailAB = "A\r\nB\r\n\r\n\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, wineAnswer,
    testing::Values(
        AnswerCase{"FirstLineOfTheRequest", "A\r\nB\r\n", "xyz\r\nmore\r\n", "xyz" + TailAB},
        // LF and CR LF alike, seven lines of which five are used, a colour code and a
        // high byte as they are.
        AnswerCase{"ReplyFileLines", "|14one\n\xFFtwo\r\nthree\nfour\r\nfive\nsix\nseven\n", "6191, 23\r\n",
                   "6191, 23|14one\r\n\xFFtwo\r\nthree\r\nfour\r\nfive\r\n"},
        AnswerCase{"WithoutReplyFile", std::nullopt, "q\n", "q\r\n\r\n\r\n\r\n\r\n"},
        // 200 bytes are received; the answer is cut at 255.
        AnswerCase{"LongRequestCut", std::string(60, 'L') + "\n", std::string(250, 'q'),
                   std::string(200, 'q') + std::string(55, 'L')}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(wine, SilentClientIsClosedAfterTheReceiveTimeOutAndTheNextIsServed) {
  ASSERT_NO_FATAL_FAILURE(StartServer("A\r\nB\r\n"));
  support::TcpClient silent;
  ASSERT_TRUE(silent.Connect(port_));
  support::Received nothing = silent.ReadUntilClosed(15s);
  EXPECT_TRUE(nothing.closed);
  EXPECT_EQ(nothing.bytes, "");
  ASSERT_TRUE(nothing.closedAt);
  // The 200 ms pause, then at most 5 s of waiting for a byte.
  const double closedAfterMs = MsBetween(nothing.connectStartedAt, *nothing.closedAt);
  EXPECT_GE(closedAfterMs, 5000.0);
  EXPECT_LE(closedAfterMs, 9000.0);
  EXPECT_EQ(RowWith(Session(), SendingLine), 0) << "an answer was logged\n" << Session().ScreenText();

  support::TcpClient next;
  ASSERT_TRUE(next.Connect(port_));
  ASSERT_TRUE(next.Send("xyz\n"));
  EXPECT_EQ(next.ReadUntilClosed(ReactionBound).bytes, "xyz" + TailAB);
}

// The port is held exclusively on both sides (SO_EXCLUSIVEADDRUSE here), so the bind fails
// and is retried.
TEST_F(wine, TakenPortIsRetriedUntilItIsFree) {
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  auto holder = std::make_unique<support::PortHolder>(port);
  ASSERT_TRUE(holder->Holding());
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  TerminalSession& session = program.Start({std::to_string(port)});
  const std::string retry = "Unable to open port " + std::to_string(port) + " - trying again in 10 seconds!";
  ASSERT_TRUE(Shows(session, retry, StartBound)) << session.ScreenText();
  EXPECT_EQ(RowWith(session, ActivePrefix), 0);

  holder.reset();
  // The next try comes at most 10 s later.
  ASSERT_TRUE(Shows(session, ActivePrefix + std::to_string(port) + "]", 10s + ReactionBound)) << session.ScreenText();
  ASSERT_TRUE(session.WaitUntil([&] { return Listening(port); }, ReactionBound));
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("xyz\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "xyz" + TailAB);
}

// ---------------------------------------------------------------------------------
// Ways out

TEST_F(wine, CtrlCEndsAtOnceWithoutTheClosingLines) {
  ASSERT_NO_FATAL_FAILURE(StartServer("A\r\nB\r\n"));
  TerminalSession& session = Session();
  const Clock::time_point pressed = Clock::now();
  session.Send("\x03");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << session.ScreenText();
  EXPECT_LE(MsBetween(pressed, *session.ExitTime()), 3000.0);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == wine8::ControlCExitCode)
      << support::DescribeStatus(*status);
  // An exit code of 0 says little under wine: the screen shows it was no orderly end.
  EXPECT_NE(RowWith(session, ActivePrefix), 0) << session.ScreenText();
  EXPECT_EQ(RowWith(session, "Closing Calvex Process"), 0) << session.ScreenText();
  EXPECT_EQ(RowWith(session, "Relmark ended."), 0) << session.ScreenText();
  // The cursor belongs to the console the shell goes on with.
  EXPECT_TRUE(session.CursorVisible());
}

// The following need the Win32 console binding (cells, cursor and keys through the
// console API); the headless stand-in of this tree draws no start screen and reads no
// keys. Remove  once the binding is built into RELMRKW.EXE.

// The cells of both screens that differ, at most a few, described; blanks compare by
// background only.
std::vector<std::string> CellDifferences(const TerminalSession& shown, const TerminalSession& expected) {
  std::vector<std::string> differences;
  for (int row = 1; row <= expected.Rows() && differences.size() < 12; ++row)
    for (int column = 1; column <= expected.Columns() && differences.size() < 12; ++column) {
      support::TerminalCell want = expected.Cell(column, row), got = shown.Cell(column, row);
      bool same = got.glyph == want.glyph && got.background == want.background && got.blink == want.blink &&
                  (want.glyph == " " || got.foreground == want.foreground);
      if (!same)
        differences.push_back("column " + std::to_string(column) + " row " + std::to_string(row) + ": '" +
                              got.glyph + "' " + std::to_string(got.foreground) + "/" +
                              std::to_string(got.background) + ", expected '" + want.glyph + "' " +
                              std::to_string(want.foreground) + "/" + std::to_string(want.background));
    }
  return differences;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The cells are code page 437 glyphs whatever code page the console has: started
// straight away (437 under wine), or through cmd after chcp to UTF-8, the western
// ANSI page and a CJK one.
class wineCodePage : public wine, public testing::WithParamInterface<int> {};

TEST_P(wineCodePage, StartScreenIsTheLinuxOneCellForCellButForThePlatformWord) {
  // Argument 0 on both: each lets its platform choose the port, and both active lines read "[0]".
  TerminalSession linuxScreen(LinuxProgram, {"0"});
  ASSERT_TRUE(Shows(linuxScreen, ActivePrefix + "0]", StartBound)) << linuxScreen.ScreenText();
  ASSERT_TRUE(linuxScreen.WaitUntil([&] { return !linuxScreen.CursorVisible(); }, ReactionBound));
  // The banner's title ends in the platform's name, in the same place and colours: 24
  // blanks into the banner, after "Relmark - Version 1.00 for ".
  const int titleRow = 3, platformColumn = 3 + 24 + 27;
  ASSERT_EQ(linuxScreen.RowText(titleRow, platformColumn, platformColumn + 4), "Linux");
  linuxScreen.Pump();

  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  const int codePage = GetParam();
  TerminalSession& session =
      codePage == 437 ? program.Start({"0"})
                      : program.StartInCmd("chcp " + std::to_string(codePage) + " >nul & " + program.CommandLine({"0"}));
  ASSERT_TRUE(Shows(session, ActivePrefix + "0]", StartBound)) << session.ScreenText();
  EXPECT_TRUE(session.WaitUntil(
      [&] {
        std::vector<std::string> differences = CellDifferences(session, linuxScreen);
        return differences.size() == 3 && session.RowText(titleRow, platformColumn, platformColumn + 4) == "Win32";
      },
      ReactionBound))
      << Join(CellDifferences(session, linuxScreen)) << session.ScreenText();
  for (int column = platformColumn; column < platformColumn + 5; ++column)
    EXPECT_EQ(session.Cell(column, titleRow).foreground, 11);
  EXPECT_FALSE(session.CursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Pages, wineCodePage, testing::Values(437, 65001, 1252, 932),
                         [](const testing::TestParamInfo<int>& info) { return "Cp" + std::to_string(info.param); });

// A console smaller than 80 x 25 gets a buffer that holds the screen. Wine's terminal
// then shows the buffer's first 60 columns and rows, which the wider rows overrun, so
// the cursor move before the active line tells where it went: the log window's first
// cell (column 3, row 8), not the screen's first cell of a refused window.
TEST_F(wine, SmallConsoleIsEnlargedToHoldTheStartScreen) {
  WineProgram program("A\r\nB\r\n");
  ASSERT_TRUE(program.Ready());
  TerminalSession& session = program.Start({"0"}, 60, 20);
  const std::string active = ActivePrefix + "0]";
  ASSERT_TRUE(session.WaitUntil([&] { return session.RawOutput().find(active) != std::string::npos; }, StartBound))
      << session.ScreenText();
  const std::string& raw = session.RawOutput();
  const size_t line = raw.find(active);
  const size_t move = raw.rfind("\x1b[", raw.rfind('H', line));
  ASSERT_NE(move, std::string::npos);
  EXPECT_EQ(raw.substr(move, raw.find('H', move) + 1 - move), "\x1b[8;3H") << testing::PrintToString(raw.substr(move, 40));
  EXPECT_EQ(raw.find("needs a console"), std::string::npos);
}

struct QuitCase {
  const char* name;
  const char* keys;
};
void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class wineQuit : public wine, public testing::WithParamInterface<QuitCase> {};

TEST_P(wineQuit, EndsInOrderWithTheClosingLinesAndExitCodeZero) {
  ASSERT_NO_FATAL_FAILURE(StartServer("A\r\nB\r\n"));
  TerminalSession& session = Session();
  // The start screen is up once the cursor is hidden.
  ASSERT_TRUE(session.WaitUntil([&] { return !session.CursorVisible(); }, ReactionBound));
  session.Send(GetParam().keys);
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << session.ScreenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  // The closing lines over the frame's top-left corner, in order: the exit code alone
  // would not show that the program ran its shutdown.
  EXPECT_EQ(session.RowText(1, 1, static_cast<int>(support::Utf8Glyphs(ClosingLine).size())), ClosingLine)
      << session.ScreenText();
  EXPECT_EQ(session.RowText(2, 1, static_cast<int>(support::Utf8Glyphs(EndedLine).size())), EndedLine)
      << session.ScreenText();
  EXPECT_TRUE(session.CursorVisible());
  EXPECT_EQ(session.CursorColumn(), 1);
  EXPECT_EQ(session.CursorRow(), 4);
}

INSTANTIATE_TEST_SUITE_P(Keys, wineQuit,
                         testing::Values(QuitCase{"Minus", "-"}, QuitCase{"AltX", "\x1bx"},
                                         QuitCase{"OtherKeysFirst", "\x1by" "q" "-"}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
