// The real program on a real terminal (libvterm behind a pseudo-terminal): the usage
// text, the start screen cell for cell, log lines that wrap and scroll inside the log
// window, and every way out: the quit keys, SIGTERM, Ctrl-C, a connection that holds
// the stop. Suite names start with "screen" so that `ctest -R screen` picks these out.
#include <fcntl.h>
#include <linux/capability.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/machine_probes.h"
#include "support/program_process.h"
#include "support/tcp_client.h"
#include "support/terminal_session.h"

namespace {

using support::ActivePrefix;
using support::ClosingLine;
using support::EndedLine;
using support::SendingLine;

using support::Clock;
using support::ExpectedScreen;
using support::TerminalSession;
using namespace std::chrono_literals;

const std::string Relmark = RELMARK_BINARY;

constexpr auto StartBound = 10s;    // a busy machine may be slow to start a program
constexpr auto ReactionBound = 5s;  // for anything that should follow at once


constexpr int LogLeft = 3, LogTop = 8, LogRight = 77, LogBottom = 20;
constexpr int LogWidth = LogRight - LogLeft + 1;

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

double MsSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What the log shows for a connection from 127.0.0.1: the host name comes from this
// machine's resolver, so it is asked the same way.
std::string RequestLine() {
  std::string line = "Request from: 127.0.0.1";
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof peer, host, sizeof host, nullptr, 0, NI_NAMEREQD) ==
          0 &&
      std::string(host) != "127.0.0.1")
    line += " [" + std::string(host).substr(0, 80) + "]";
  return line;
}

// The argument `port`, padded with leading zeros to `length` characters.
std::string PaddedPort(uint16_t port, size_t length) {
  std::string digits = std::to_string(port);
  return std::string(length > digits.size() ? length - digits.size() : 0, '0') + digits;
}

// Runs of text on one row that share a background, each with its foreground.
struct Run {
  const char* text;
  int foreground;
};

void PutRuns(ExpectedScreen& screen, int column, int row, int background, std::initializer_list<Run> runs) {
  for (const Run& run : runs) column = screen.Put(column, row, run.text, run.foreground, background);
}

// The start screen before anything is logged: frame, banner, empty log window.
ExpectedScreen StartScreen() {
  ExpectedScreen screen;
  // Column 80 and rows 23-25 keep the first clear, light grey on black.
  screen.Fill(80, 1, 80, 25, 0, 7);
  screen.Fill(1, 23, 80, 25, 0, 7);

  // Top and bottom edges: half blocks, light red, red and dark grey on black.
  const int lightRed[] = {1, 2, 4, 77, 79};
  const int darkGrey[] = {17, 65};
  const int red[] = {3, 5, 6, 8, 9, 10, 12, 13, 15, 67, 69, 70, 72, 73, 74, 76, 78};
  for (auto [row, glyph] : {std::pair{1, "▄"}, std::pair{22, "▀"}}) {
    for (int column : lightRed) screen.Put(column, row, glyph, 12, 0);
    for (int column : darkGrey) screen.Put(column, row, glyph, 8, 0);
    for (int column : red) screen.Put(column, row, glyph, 4, 0);
  }
  // The sides, in columns 1 and 79.
  struct Side {
    int row;
    const char* glyph;
    int foreground, background;
  };
  const Side sides[] = {{2, "▓", 12, 4}, {21, "▓", 12, 4}, {3, "▓", 4, 0},  {20, "▓", 4, 0},
                        {4, "▒", 4, 0},  {19, "▒", 4, 0},  {5, "░", 4, 0},  {18, "░", 4, 0},
                        {16, "░", 8, 0}, {17, "░", 8, 0}};
  for (const Side& side : sides) {
    screen.Put(1, side.row, side.glyph, side.foreground, side.background);
    screen.Put(79, side.row, side.glyph, side.foreground, side.background);
  }

  // The banner: blue, title centred with 24 blanks before it, author line, quit hint.
  screen.Fill(3, 3, 77, 6, 1);
  PutRuns(screen, 3 + 24, 3, 1, {{"Relmark ", 11}, {"- ", 15}, {"Version ", 11}, {"1.00 ", 14}, {"for Linux", 11}});
  PutRuns(screen, 3, 4, 1,
          {{" ", 12},
           {"Written on", 11},
           {": ", 15},
           {"Nov 16 2007", 14},
           {".                      ", 15},
           {"By", 11},
           {": ", 15},
           {"Tamsworthy.", 14}});
  PutRuns(screen, 3 + 42, 5, 1,
          {{"·· ", 15},
           {"Press ", 11},
           {"ALT", 14},
           {"-", 15},
           {"X ", 14},
           {"or ", 11},
           {"CTRL", 14},
           {"-", 15},
           {"C ", 14},
           {"to quit", 11}});

  // The log window: black on light grey.
  screen.Fill(LogLeft, LogTop, LogRight, LogBottom, 7, 0);
  return screen;
}

// The rows the log has filled, as the window wraps and scrolls them: a line as wide as
// the window wraps before its line end and so leaves an empty row after it.
class LogRows {
 public:
  void Add(const std::string& line) {
    for (size_t at = 0; at < line.size(); at += LogWidth) rows_.push_back(line.substr(at, LogWidth));
    if (line.empty() || line.size() % LogWidth == 0) rows_.emplace_back();
  }
  // The window shows the last rows, up to twelve: once it is full, the line end of its
  // bottom row has scrolled and left that row empty.
  void Into(ExpectedScreen& screen) const {
    const int visible = LogBottom - LogTop;
    size_t first = rows_.size() > static_cast<size_t>(visible) ? rows_.size() - visible : 0;
    screen.Fill(LogLeft, LogTop, LogRight, LogBottom, 7, 0);
    for (size_t i = first; i < rows_.size(); ++i)
      screen.Put(LogLeft, LogTop + static_cast<int>(i - first), rows_[i], 0, 7);
  }
  size_t Count() const { return rows_.size(); }

 private:
  std::vector<std::string> rows_;
};

// Waits until the whole screen is `expected`; on failure says where it differs.
void ExpectScreen(TerminalSession& session, const ExpectedScreen& expected, std::chrono::milliseconds timeout) {
  bool shown = session.WaitUntil([&] { return expected.Differences(session, 1, 1, -1, -1, 1).empty(); }, timeout);
  EXPECT_TRUE(shown) << Join(expected.Differences(session)) << session.ScreenText();
}

void ExpectModesPutBack(const TerminalSession& session) {
  struct termios now = session.TerminalModes();
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  EXPECT_EQ(now.c_lflag, session.InitialModes().c_lflag);
  EXPECT_EQ(now.c_iflag, session.InitialModes().c_iflag);
}

void ExpectOnlyOwnControls(const TerminalSession& session) {
  std::vector<std::string> foreign = support::ForeignControls(session.RawOutput());
  EXPECT_TRUE(foreign.empty()) << Join(foreign);
}

// A server on a free port under the terminal, its start screen shown.
struct ScreenServer {
  uint16_t port = support::FreeTcpPort();
  std::string argument;
  std::unique_ptr<TerminalSession> session;
  LogRows log;
  ExpectedScreen expected = StartScreen();

  // With hangUpIgnored the program starts with SIGHUP ignored, as nohup would leave it.
  explicit ScreenServer(size_t argumentLength = 0, bool hangUpIgnored = false) {
    argument = argumentLength == 0 ? std::to_string(port) : PaddedPort(port, argumentLength);
    if (hangUpIgnored)
      session = std::make_unique<TerminalSession>(
          "/bin/sh", std::vector<std::string>{"-c", "trap '' HUP; exec \"$0\" \"$1\"", Relmark, argument});
    else
      session = std::make_unique<TerminalSession>(Relmark, std::vector<std::string>{argument});
    log.Add(ActivePrefix + argument + "]");
    log.Into(expected);
  }
  // The start screen with the active line; keys typed before it may be flushed away
  // when the console sets its modes.
  bool Started() {
    return session->WaitUntil(
        [&] { return !session->CursorVisible() && expected.Differences(*session, 1, 1, -1, -1, 1).empty(); },
        StartBound);
  }
  void Logged(const std::string& line) {
    log.Add(line);
    log.Into(expected);
  }
};

// ---------------------------------------------------------------------------------
// Usage

class screenUsage : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = support::MakeScratchDirectory("relmark-screen");
    ASSERT_FALSE(directory_.empty());
    program_ = directory_ + "/relmark";
    ASSERT_TRUE(support::CopyExecutable(Relmark, program_));
    // Every open of the reply file is seen here, whoever opens it.
    replyFile_ = directory_ + "/msgfile.txt";
    ASSERT_TRUE(support::WriteFileBytes(replyFile_, "A\n"));
    opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens_, 0);
    ASSERT_GE(inotify_add_watch(opens_, replyFile_.c_str(), IN_OPEN), 0);
  }
  void TearDown() override {
    if (opens_ >= 0) close(opens_);
    support::RemoveDirectory(directory_);
  }

  // Whether the reply file has been opened since the start, waiting up to `bound`.
  bool ReplyFileOpened(TerminalSession& session, std::chrono::milliseconds bound) const {
    return session.WaitUntil(
        [&] {
          alignas(inotify_event) char events[4096];
          return read(opens_, events, sizeof events) > 0;
        },
        bound);
  }

  std::string directory_;
  std::string program_;
  std::string replyFile_;
  int opens_ = -1;
};

// Without an argument the usage text ends the program with 1, on a cleared screen, as it
// always has. It reads no reply file and opens no port; --parallel changes nothing.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class screenUsageText : public screenUsage, public testing::WithParamInterface<UsageCase> {};

TEST_P(screenUsageText, ShowsTheUsageLinesAndEndsWithoutOpeningTheReplyFile) {
  const UsageCase& c = GetParam();
  TerminalSession session(program_, c.arguments);
  std::optional<int> status = session.WaitForExit(StartBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << session.ScreenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << support::DescribeStatus(*status);
  EXPECT_FALSE(ReplyFileOpened(session, 0ms)) << "the reply file was opened";

  ExpectedScreen expected;
  expected.Fill(1, 1, 80, 25, 0, 7);
  expected.Put(1, 1, "Relmark - Written on: Nov 16 2007. ", 7, 0);
  expected.Put(1, 2, "Linux Version: 1.00.", 7, 0);
  expected.Put(1, 4, "Usage: relmark port", 7, 0);
  ExpectScreen(session, expected, ReactionBound);
  EXPECT_EQ(session.CursorColumn(), 1);
  EXPECT_EQ(session.CursorRow(), 6);
  EXPECT_TRUE(session.CursorVisible());
  ExpectModesPutBack(session);
  ExpectOnlyOwnControls(session);
}

INSTANTIATE_TEST_SUITE_P(Cases, screenUsageText,
                         testing::Values(UsageCase{"NoArgument", {}}, UsageCase{"ParallelAlone", {"--parallel"}}),
                         [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// Asked for with -h or --help, the usage text also names --parallel, the manual page and
// the build's version, and ends with 0: plain lines after what the terminal showed
// before, which stays; no screen is cleared or drawn and no mode changed, in a terminal
// or not. The manual page
// named is the one beside the program (a build tree has it there), else the installed
// one. It reads no reply file and opens no port.
struct HelpCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* folder;  // where the program is, in the fixture's directory; "": there
  bool manualPageBeside;
  bool terminal;
};

void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.name; }

class screenHelpText : public screenUsage, public testing::WithParamInterface<HelpCase> {};

TEST_P(screenHelpText, IsPlainLinesNamingTheManualPageThatIsThere) {
  const HelpCase& c = GetParam();
  std::string program = program_;
  if (c.folder[0] != '\0') {
    const std::string folder = directory_ + "/" + c.folder;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    program = folder + "/relmark";
    ASSERT_TRUE(support::CopyExecutable(Relmark, program));
  }
  const std::string page = program.substr(0, program.rfind('/') + 1) + "relmark.8";
  std::string manual = "man 8 relmark";
  if (c.manualPageBeside) {
    ASSERT_TRUE(support::WriteFileBytes(page, ".TH RELMARK 8\n"));
    manual = "man -l ";
    if (page.find(' ') == std::string::npos) {
      manual += page;
    } else {
      manual += "'" + page + "'";
    }
  }
  const std::vector<std::string> lines = {"Relmark - Written on: Nov 16 2007. ",
                                          "Linux Version: 1.00.",
                                          "",
                                          "Usage: relmark port",
                                          "       relmark --parallel port  serves up to 4096 clients at once",
                                          "More in the manual page: " + manual,
                                          "Build " RELMARK_VERSION,
                                          ""};
  std::vector<std::string> arguments{"-c", "printf 'earlier line\\n'; exec \"$0\" \"$@\"", program};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

  if (!c.terminal) {
    support::ProgramProcess process;
    ASSERT_TRUE(process.Start("/bin/sh", arguments, directory_));
    ASSERT_TRUE(process.WaitForOutputEnd(StartBound)) << "still running";
    std::optional<int> status = process.WaitForExit(ReactionBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
    alignas(inotify_event) char events[4096];
    EXPECT_LE(read(opens_, events, sizeof events), 0) << "the reply file was opened";
    std::string expected = "earlier line\n";
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(process.Output(), expected);
    return;
  }
  TerminalSession session("/bin/sh", arguments);
  std::optional<int> status = session.WaitForExit(StartBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << session.ScreenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  EXPECT_FALSE(ReplyFileOpened(session, 0ms)) << "the reply file was opened";
  // The terminal turns each LF into CR LF; not one control of the program's own.
  std::string expected = "earlier line\r\n";
  for (const std::string& line : lines) expected += line + "\r\n";
  EXPECT_EQ(session.RawOutput(), expected);
  EXPECT_EQ(session.TrimmedRow(1), "earlier line");
  EXPECT_EQ(session.TrimmedRow(2), lines[0].substr(0, lines[0].size() - 1));
  EXPECT_TRUE(session.CursorVisible());
  struct termios now = session.TerminalModes();
  EXPECT_EQ(now.c_lflag, session.InitialModes().c_lflag);
  EXPECT_EQ(now.c_iflag, session.InitialModes().c_iflag);
  EXPECT_EQ(now.c_oflag, session.InitialModes().c_oflag);
}

INSTANTIATE_TEST_SUITE_P(Cases, screenHelpText,
                         testing::Values(HelpCase{"ShortHelp", {"-h"}, "", false, true},
                                         HelpCase{"LongHelp", {"--help"}, "", false, true},
                                         HelpCase{"ParallelThenHelp", {"--parallel", "--help"}, "", false, true},
                                         HelpCase{"ManualPageBeside", {"--help"}, "", true, true},
                                         // Quoted for the shell, to be pasted as it stands.
                                         HelpCase{"ManualPageBesideInAFolderWithABlank", {"--help"}, "a folder",
                                                  true, true},
                                         HelpCase{"NoTerminal", {"--help"}, "", true, false}),
                         [](const testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

// The checks above mean something only if a started server does open the file. The
// active line shows the port as typed, also after --parallel.
class screenUsageWithAPort : public screenUsage, public testing::WithParamInterface<bool> {};

TEST_P(screenUsageWithAPort, TheSameCopyOpensTheReplyFile) {
  uint16_t port = support::FreeTcpPort();
  std::vector<std::string> arguments{"0" + std::to_string(port)};
  if (GetParam()) arguments.insert(arguments.begin(), "--parallel");
  TerminalSession session(program_, arguments);
  EXPECT_TRUE(ReplyFileOpened(session, StartBound)) << "the server never opened its reply file";
  EXPECT_TRUE(session.WaitUntil(
      [&] { return session.TrimmedRow(LogTop, LogLeft, LogRight) == ActivePrefix + arguments.back() + "]"; },
      StartBound))
      << session.ScreenText();
}

INSTANTIATE_TEST_SUITE_P(Options, screenUsageWithAPort, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Parallel" : "OneAtATime");
                         });

// A FIFO as the reply file (its open would wait for a writer) is refused at once, in a
// line of the log; a stop or a break then ends the program with the terminal as it was.
struct FifoReplyFileCase {
  const char* name;
  bool byKey;  // Ctrl-C on the terminal; otherwise SIGTERM
};

void PrintTo(const FifoReplyFileCase& c, std::ostream* out) { *out << c.name; }

class screenFifoReplyFile : public screenUsage, public testing::WithParamInterface<FifoReplyFileCase> {};

TEST_P(screenFifoReplyFile, IsRefusedAtOnceAndTheStopEndsInOrder) {
  const FifoReplyFileCase& c = GetParam();
  ASSERT_EQ(unlink(replyFile_.c_str()), 0);
  ASSERT_EQ(mkfifo(replyFile_.c_str(), 0644), 0);
  TerminalSession session(program_, {std::to_string(support::FreeTcpPort())});
  ASSERT_TRUE(session.WaitUntil(
      [&] {
        return session.TrimmedRow(LogTop, LogLeft, LogRight) == "Unable to read msgfile.txt: not a regular file" &&
               session.TrimmedRow(LogTop + 1, LogLeft, LogRight).rfind(ActivePrefix, 0) == 0;
      },
      StartBound))
      << session.ScreenText();

  if (c.byKey)
    session.Send("\x03");
  else
    ASSERT_EQ(kill(session.Pid(), SIGTERM), 0);
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << session.ScreenText();
  if (c.byKey)
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << support::DescribeStatus(*status);
  else
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  ExpectModesPutBack(session);
  EXPECT_TRUE(session.WaitUntil([&] { return session.CursorVisible(); }, ReactionBound));
  ExpectOnlyOwnControls(session);
  EXPECT_TRUE(session.AutowrapProbe());
}

INSTANTIATE_TEST_SUITE_P(Cases, screenFifoReplyFile,
                         testing::Values(FifoReplyFileCase{"SIGTERM", false}, FifoReplyFileCase{"CtrlC", true}),
                         [](const testing::TestParamInfo<FifoReplyFileCase>& info) {
                           return std::string(info.param.name);
                         });

// Start-up failures end the program with one line on the screen, a failure exit code
// and the terminal as it was.
struct StartFailureCase {
  const char* name;
  std::vector<std::string> (*command)(uint16_t port);  // program and arguments
  const char* line;
  bool needsRoot;
  bool preloadsLibrary = false;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class screenStartFailure : public testing::TestWithParam<StartFailureCase> {};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif
#else
constexpr bool AddressSanitizer = false;
#endif

const std::vector<std::string> RootKeepingOptions = {"--inh-caps",     "-all", "--ambient-caps",
                                                     "-all",           "--bounding-set",
                                                     "-setuid,-setgid"};

TEST_P(screenStartFailure, IsReportedInOneLineAndPutsTheTerminalBack) {
  const StartFailureCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root";
  if (c.needsRoot) {
    if (std::string why = support::CapabilitiesKeptBySetpriv(RootKeepingOptions, {CAP_SETUID, CAP_SETGID}); !why.empty())
      GTEST_SKIP() << why;
  }
  if (c.preloadsLibrary && AddressSanitizer)
    GTEST_SKIP() << "the address sanitizer must be the first library the program loads";
  std::vector<std::string> command = c.command(support::FreeTcpPort());
  if (access(command.front().c_str(), X_OK) != 0) GTEST_SKIP() << command.front() << " is not installed";
  const std::string program = command.front();
  command.erase(command.begin());
  TerminalSession session(program, command);
  std::optional<int> status = session.WaitForExit(StartBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << session.ScreenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << support::DescribeStatus(*status);
  const std::string screen = session.ScreenText();
  EXPECT_NE(screen.find(c.line), std::string::npos) << screen;
  EXPECT_EQ(screen.find("terminate called"), std::string::npos) << screen;
  ExpectModesPutBack(session);
  EXPECT_TRUE(session.WaitUntil([&] { return session.CursorVisible(); }, ReactionBound));
  EXPECT_TRUE(session.AutowrapProbe());
}

const StartFailureCase StartFailureCases[] = {
    // Both bounding-set capabilities gone, and the inheritable and ambient sets that
    // would hand them back to root's program: root stays root.
    {"RootNotGivenUp",
     [](uint16_t port) {
       std::vector<std::string> command{"/usr/bin/setpriv"};
       command.insert(command.end(), RootKeepingOptions.begin(), RootKeepingOptions.end());
       command.insert(command.end(), {Relmark, std::to_string(port)});
       return command;
     },
     "Unable to give up root - Relmark ended!", true},
    // No thread can be started, as when no memory is left for another stack.
    {"ThreadNotStarted",
     [](uint16_t port) {
       return std::vector<std::string>{"/usr/bin/env", "LD_PRELOAD=" RELMARK_THREAD_FAILURE_SHIM, Relmark,
                                       std::to_string(port)};
     },
     "Unable to start a thread: Resource temporarily unavailable", false, true}};

INSTANTIATE_TEST_SUITE_P(Cases, screenStartFailure, testing::ValuesIn(StartFailureCases),
                         [](const testing::TestParamInfo<StartFailureCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------
// The start screen and the log window

TEST(screenStart, ShowsFrameBannerAndLogWindowCellForCellWithTheCursorHidden) {
  ScreenServer server;
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();
  EXPECT_FALSE(server.session->CursorVisible());
  // The next log line goes to the log window's first column, below the active line.
  EXPECT_EQ(server.session->CursorColumn(), LogLeft);
  EXPECT_EQ(server.session->CursorRow(), LogTop + 1);
  ExpectOnlyOwnControls(*server.session);
}

// Connections, one after the other: 'A' sends a request and reads the answer (two log
// lines), 'S' connects and closes at once without a word (one log line).
struct LogCase {
  const char* name;
  size_t argumentLength;
  const char* connections;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class screenLog : public testing::TestWithParam<LogCase> {};

TEST_P(screenLog, LinesWrapAndScrollInsideTheLogWindowOnly) {
  const LogCase& c = GetParam();
  ScreenServer server(c.argumentLength);
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();

  const std::string request = RequestLine();
  for (const char* step = c.connections; *step != '\0'; ++step) {
    SCOPED_TRACE(std::string("connection ") + std::to_string(step - c.connections + 1));
    support::TcpClient client;
    ASSERT_TRUE(client.Connect(server.port));
    server.Logged(request);
    if (*step == 'A') {
      ASSERT_TRUE(client.Send("6191, 23\r\n"));
      support::Received answer = client.ReadUntilClosed(ReactionBound);
      EXPECT_TRUE(answer.closed);
      EXPECT_EQ(answer.bytes.substr(0, 8), "6191, 23");
      server.Logged(SendingLine);
    } else {
      client.Close();
    }
    // Frame, banner and every row of the log window after each connection.
    ExpectScreen(*server.session, server.expected, ReactionBound);
  }
  ExpectOnlyOwnControls(*server.session);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, screenLog,
    testing::Values(LogCase{"a 141-character active line continues on the next row", 100, ""},
                    LogCase{"a line as wide as the window is followed by an empty row", 75 - 41, "A"},
                    LogCase{"fourteen lines scroll the window and leave its bottom row empty", 100, "AASASAAS"}),
    [](const testing::TestParamInfo<LogCase>& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------
// Ways out

// The screen after the orderly stop: the closing lines from the top-left corner in
// light grey on black over the frame, everything else as it was.
ExpectedScreen ClosedScreen(const ExpectedScreen& running) {
  ExpectedScreen closed = running;
  closed.Put(1, 1, ClosingLine, 7, 0);
  closed.Put(1, 2, EndedLine, 7, 0);
  return closed;
}

void ExpectOrderlyEnd(ScreenServer& server, int status) {
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << support::DescribeStatus(status);
  TerminalSession& session = *server.session;
  ExpectScreen(session, ClosedScreen(server.expected), ReactionBound);
  // After the ended line and an empty one, the cursor is shown in column 1 of row 4.
  EXPECT_TRUE(session.CursorVisible());
  EXPECT_EQ(session.CursorColumn(), 1);
  EXPECT_EQ(session.CursorRow(), 4);
  ExpectModesPutBack(session);
  ExpectOnlyOwnControls(session);
  EXPECT_TRUE(session.AutowrapProbe());
}

struct QuitCase {
  const char* name;
  const char* keys;  // nullptr: SIGTERM instead of a key
  double atLeastMs;  // each key read takes 200 ms, then at least one 50 ms wait
  double atMostMs;
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class screenQuit : public testing::TestWithParam<QuitCase> {};

TEST_P(screenQuit, EndsInOrderWithTheClosingLinesAndExitCodeZero) {
  const QuitCase& c = GetParam();
  ScreenServer server;
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();

  const Clock::time_point asked = Clock::now();
  if (c.keys != nullptr)
    server.session->Send(c.keys);
  else
    ASSERT_EQ(kill(server.session->Pid(), SIGTERM), 0);
  std::optional<int> status = server.session->WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << server.session->ScreenText();
  double tookMs = MsSince(asked, *server.session->ExitTime());
  EXPECT_GE(tookMs, c.atLeastMs);
  EXPECT_LE(tookMs, c.atMostMs);
  // Keys that do not quit leave no trace: nothing is echoed.
  ExpectOrderlyEnd(server, *status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, screenQuit,
    testing::Values(QuitCase{"minus", "-", 250, 2000}, QuitCase{"Alt+X", "\x1bx", 250, 2000},
                    // Read and dropped one per 200 ms before the minus ends it.
                    QuitCase{"Alt+Y, q and Enter are ignored", "\x1by" "q" "\r" "-", 850, 3000},
                    QuitCase{"SIGTERM", nullptr, 50, 2000}),
    [](const testing::TestParamInfo<QuitCase>& info) { return "case" + std::to_string(info.index); });

struct HeldCase {
  const char* name;
  bool clientCloses;  // otherwise it stays connected and silent
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class screenQuitDuringConnection : public testing::TestWithParam<HeldCase> {};

TEST_P(screenQuitDuringConnection, ClosingLineAtOnceEndedLineOnlyWhenTheConnectionIsDone) {
  const HeldCase& c = GetParam();
  ScreenServer server;
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();
  TerminalSession& session = *server.session;

  support::TcpClient client;
  ASSERT_TRUE(client.Connect(server.port));
  const Clock::time_point connected = client.ConnectStartedAt();
  server.Logged(RequestLine());
  ExpectScreen(session, server.expected, ReactionBound);

  const Clock::time_point pressed = Clock::now();
  session.Send("\x1bx");
  auto closingShown = [&] { return session.TrimmedRow(1, 1, 28) == ClosingLine; };
  auto endedShown = [&] { return session.TrimmedRow(2, 1, 17) == EndedLine; };
  ASSERT_TRUE(session.WaitUntil(closingShown, ReactionBound)) << session.ScreenText();
  EXPECT_LE(MsSince(pressed, Clock::now()), 2000);

  if (c.clientCloses) {
    // Held while the connection lasts.
    EXPECT_FALSE(session.WaitUntil(endedShown, 300ms)) << session.ScreenText();
    EXPECT_TRUE(session.Running());
    const Clock::time_point closedAt = Clock::now();
    client.Close();
    ASSERT_TRUE(session.WaitUntil(endedShown, ReactionBound)) << session.ScreenText();
    EXPECT_LE(MsSince(closedAt, Clock::now()), 2000);
  } else {
    // The server gives a silent client 5 s, and the stop waits no longer than that.
    ASSERT_TRUE(session.WaitUntil(endedShown, 10s)) << session.ScreenText();
    double heldMs = MsSince(connected, Clock::now());
    EXPECT_GE(heldMs, 5000);
    EXPECT_LE(heldMs, 9000);
  }
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  ExpectOrderlyEnd(server, *status);
}

INSTANTIATE_TEST_SUITE_P(Cases, screenQuitDuringConnection,
                         testing::Values(HeldCase{"the client closes", true},
                                         HeldCase{"the client stays silent", false}),
                         [](const testing::TestParamInfo<HeldCase>& info) {
                           return info.param.clientCloses ? std::string("ClientCloses")
                                                          : std::string("ClientStaysSilent");
                         });

TEST(screenBreak, CtrlCEndsAtOnceBySigintWithoutClosingLinesAndPutsTheTerminalBack) {
  ScreenServer server;
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();
  TerminalSession& session = *server.session;
  // Even a connection in progress does not hold it.
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(server.port));
  server.Logged(RequestLine());
  ExpectScreen(session, server.expected, ReactionBound);

  const Clock::time_point pressed = Clock::now();
  session.Send("\x03");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << support::DescribeStatus(*status);
  EXPECT_LE(MsSince(pressed, *session.ExitTime()), 1000);
  ExpectModesPutBack(session);
  EXPECT_TRUE(session.WaitUntil([&] { return session.CursorVisible(); }, ReactionBound));
  // The screen keeps what it showed: no closing lines over the frame.
  std::vector<std::string> differences = server.expected.Differences(session);
  EXPECT_TRUE(differences.empty()) << Join(differences) << session.ScreenText();
  ExpectOnlyOwnControls(session);
  EXPECT_TRUE(session.AutowrapProbe());
}

// ---------------------------------------------------------------------------------
// A terminal in trouble: stalled, hung up, or not the program's to take

// One client asks and gets its answer, within `within`.
void ExpectAnswered(uint16_t port, std::chrono::milliseconds within) {
  const Clock::time_point asked = Clock::now();
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port, within));
  ASSERT_TRUE(client.Send("6191, 23\r\n"));
  support::Received answer = client.ReadUntilClosed(within);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes.substr(0, 8), "6191, 23");
  EXPECT_LE(MsSince(asked, Clock::now()), static_cast<double>(within.count()));
}

bool InKeyModes(const TerminalSession& session) {
  struct termios modes = session.TerminalModes();
  return !(modes.c_lflag & ICANON) && !(modes.c_lflag & ECHO);
}

struct StalledCase {
  const char* name;
  int signalNumber;  // sent 40 times while the terminal takes nothing
};

void PrintTo(const StalledCase& c, std::ostream* out) { *out << c.name; }

class screenStalledTerminal : public testing::TestWithParam<StalledCase> {};

// A terminal that reads nothing holds neither the clients nor the stop: each write takes
// what the terminal takes at once; the screen is drawn whole once it reads again.
TEST_P(screenStalledTerminal, HoldsNoClientAndNoStopAndIsRedrawnOnceItReads) {
  const StalledCase& c = GetParam();
  ScreenServer server;
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();
  TerminalSession& session = *server.session;

  session.StopOutput(true);
  for (int i = 0; i < 40; ++i) kill(session.Pid(), c.signalNumber);
  const std::string request = RequestLine();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("client " + std::to_string(i + 1));
    ExpectAnswered(server.port, ReactionBound);
    server.Logged(request);
    server.Logged(SendingLine);
  }

  session.StopOutput(false);
  ExpectScreen(session, server.expected, ReactionBound);

  session.StopOutput(true);
  kill(session.Pid(), c.signalNumber);
  kill(session.Pid(), SIGTERM);
  std::optional<int> status = session.WaitForExit(ReactionBound);
  session.StopOutput(false);
  ASSERT_TRUE(status.has_value()) << "the stop waited on the stalled terminal";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  ExpectModesPutBack(session);
  ExpectOnlyOwnControls(session);
}

INSTANTIATE_TEST_SUITE_P(Cases, screenStalledTerminal,
                         testing::Values(StalledCase{"resized", SIGWINCH}, StalledCase{"continued", SIGCONT}),
                         [](const testing::TestParamInfo<StalledCase>& info) {
                           return std::string(info.param.signalNumber == SIGWINCH ? "Resized" : "Continued");
                         });

// Stalled inside a log line and nothing else happening: once the terminal takes bytes
// again, the screen is drawn whole without waiting for the next line.
// The bytes `pid` has passed to write calls so far, -1 when unknown.
long WrittenBytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  long value = -1;
  while (io >> field >> value)
    if (field == "wchar:") return value;
  return -1;
}

struct StallCase {
  const char* name;
  bool flowStopped;  // tcflow; otherwise the terminal reads nothing until it is full
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class screenStallInALogLine : public testing::TestWithParam<StallCase> {};

TEST_P(screenStallInALogLine, IsRepairedOnceTheOutputFlowsAgain) {
  const StallCase& c = GetParam();
  ScreenServer server;
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();
  TerminalSession& session = *server.session;

  if (c.flowStopped) session.StopOutput(true);
  const std::string request = RequestLine();
  // Until a client's two lines add no byte to what the program wrote (its answers are
  // sent, not written): they were left out, and the program knows its output stalled.
  long written = WrittenBytes(session.Pid());
  bool stalled = false;
  for (int i = 0; i < 400 && !stalled; ++i) {
    SCOPED_TRACE("client " + std::to_string(i + 1));
    ExpectAnswered(server.port, ReactionBound);
    server.Logged(request);
    server.Logged(SendingLine);
    const long now = WrittenBytes(session.Pid());
    stalled = now == written;
    written = now;
  }
  ASSERT_TRUE(stalled) << "the terminal took every line";

  if (c.flowStopped) session.StopOutput(false);
  ExpectScreen(session, server.expected, ReactionBound);
  kill(session.Pid(), SIGTERM);
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  ExpectOnlyOwnControls(session);
}

INSTANTIATE_TEST_SUITE_P(Cases, screenStallInALogLine,
                         testing::Values(StallCase{"FlowStopped", true}, StallCase{"NotRead", false}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// SIGTERM early in the start, at spread delays after the start and just as the key
// modes are set: whenever it comes, the terminal ends with its own modes.
TEST(screenEarlyStop, LeavesTheTerminalsModesWheneverItComes) {
  struct Moment {
    const char* name;
    bool asTheModesChange;  // otherwise a delay after the start, 0 to 6 ms
  };
  constexpr int StartsEach = 40;
  for (const Moment& moment : {Moment{"AfterTheStart", false}, Moment{"AsTheModesChange", true}}) {
    SCOPED_TRACE(moment.name);
    int raw = 0, unended = 0;
    for (int start = 0; start < StartsEach; ++start) {
      // Any text that is no number lets the system choose the port.
      TerminalSession session(Relmark, {"any"});
      if (moment.asTheModesChange) {
        const Clock::time_point giveUpAt = Clock::now() + StartBound;
        while ((session.TerminalModes().c_lflag & ICANON) && Clock::now() < giveUpAt) {
        }
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(start * 6000 / StartsEach));
      }
      kill(session.Pid(), SIGTERM);
      if (!session.WaitUntil([&] { return !session.Running(); }, ReactionBound)) ++unended;
      const tcflag_t modes = session.TerminalModes().c_lflag;
      if ((modes & (ICANON | ECHO)) != (ICANON | ECHO)) ++raw;
    }
    EXPECT_EQ(unended, 0);
    EXPECT_EQ(raw, 0) << "of " << StartsEach << " starts";
  }
}

// With SIGHUP ignored and the terminal gone, its output is gone for good: nothing is
// tried again and again, and the server goes on answering.
TEST(screenHungUpTerminal, UsesNoProcessorTimeAndTheServerGoesOnAnswering) {
  ScreenServer server(0, true);
  ASSERT_TRUE(server.Started()) << Join(server.expected.Differences(*server.session)) << server.session->ScreenText();
  TerminalSession& session = *server.session;

  session.HangUp();
  ExpectAnswered(server.port, ReactionBound);
  // Over two seconds a busy loop takes the better part of them even on a busy machine;
  // the program, idle, takes next to nothing.
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long before = support::CpuTicksOf(session.Pid());
  const Clock::time_point from = Clock::now();
  EXPECT_FALSE(session.WaitUntil([&] { return !session.Running(); }, 2s));
  const double seconds = MsSince(from, Clock::now()) / 1000;
  const double busy = static_cast<double>(support::CpuTicksOf(session.Pid()) - before) / ticksPerSecond;
  EXPECT_LT(busy, 0.15 * seconds) << busy << " s of processor time in " << seconds << " s";
  ExpectAnswered(server.port, ReactionBound);

  kill(session.Pid(), SIGTERM);
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
}

class screenBackgroundStart : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs bash for its job control";
    directory_ = support::MakeScratchDirectory("relmark-background");
    ASSERT_FALSE(directory_.empty());
  }
  void TearDown() override {
    if (!directory_.empty()) support::RemoveDirectory(directory_);
  }
  std::string FileText(const std::string& name) const {
    std::ifstream file(directory_ + "/" + name);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  std::string directory_;
};

// `relmark PORT > log 2>&1 &` from a job-control shell on the terminal: the job serves
// from the background without touching the terminal, and takes its keys once brought
// to the foreground with fg.
TEST_F(screenBackgroundStart, ServesAndTakesTheTerminalOnlyOnceInTheForeground) {
  const uint16_t port = support::FreeTcpPort();
  const std::string script =
      "set -m; cd \"$1\"; \"$0\" \"$2\" > log 2>&1 & echo $! > pid; "
      "while [ ! -e go ]; do sleep 0.05; done; fg %1";
  TerminalSession session("/bin/bash", {"-c", script, Relmark, directory_, std::to_string(port)});

  ASSERT_TRUE(session.WaitUntil([&] { return FileText("log").find(ActivePrefix) != std::string::npos; }, StartBound))
      << "log: " << FileText("log");
  ExpectAnswered(port, ReactionBound);
  const pid_t job = static_cast<pid_t>(std::atol(FileText("pid").c_str()));
  ASSERT_GT(job, 0);
  EXPECT_TRUE(kill(job, 0) == 0);
  EXPECT_EQ(session.TerminalModes().c_lflag, session.InitialModes().c_lflag);

  ASSERT_TRUE(support::WriteFileBytes(directory_ + "/go", ""));
  EXPECT_TRUE(session.WaitUntil([&] { return InKeyModes(session); }, ReactionBound));
  session.Send("-");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "the quit key was not read in the foreground";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  EXPECT_NE(FileText("log").find(EndedLine), std::string::npos) << FileText("log");
}

// `relmark PORT &` with the screen on the terminal, `stty tostop` or not: in the
// background the job serves and writes nothing there (with tostop a write would stop
// it); brought to the foreground it draws the whole screen; the modes end as they were.
struct BackgroundCase {
  const char* name;
  const char* stty;
};

void PrintTo(const BackgroundCase& c, std::ostream* out) { *out << c.name; }

class screenBackgroundScreen : public screenBackgroundStart, public testing::WithParamInterface<BackgroundCase> {};

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

TEST_P(screenBackgroundScreen, ServesWithoutWritingAndDrawsTheScreenInTheForeground) {
  const BackgroundCase& c = GetParam();
  const uint16_t port = support::FreeTcpPort();
  const std::string script =
      "stty \"$3\"; set -m; cd \"$1\"; \"$0\" \"$2\" & echo $! > pid; "
      "while [ ! -e go ]; do sleep 0.05; done; fg %1";
  TerminalSession session("/bin/bash", {"-c", script, Relmark, directory_, std::to_string(port), c.stty});
  pid_t job = 0;
  ASSERT_TRUE(session.WaitUntil([&] { return (job = static_cast<pid_t>(std::atol(FileText("pid").c_str()))) > 0; },
                                StartBound));
  // The job has just been started: its clients come once it listens.
  ASSERT_TRUE(session.WaitUntil([&] { return support::PortListens(job, port); }, StartBound));
  struct termios modes = session.TerminalModes();
  const tcflag_t before = modes.c_lflag;

  LogRows log;
  log.Add(ActivePrefix + std::to_string(port) + "]");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("client " + std::to_string(i + 1));
    ExpectAnswered(port, StartBound);
    log.Add(RequestLine());
    log.Add(SendingLine);
  }
  session.Pump(100ms);
  EXPECT_NE(ProcessState(job), 'T');
  EXPECT_EQ(session.RawOutput().find(ActivePrefix), std::string::npos) << "written from the background";
  EXPECT_EQ(session.TerminalModes().c_lflag, before);

  ASSERT_TRUE(support::WriteFileBytes(directory_ + "/go", ""));
  ExpectedScreen expected = StartScreen();
  log.Into(expected);
  ExpectScreen(session, expected, ReactionBound);
  EXPECT_TRUE(session.WaitUntil([&] { return InKeyModes(session); }, ReactionBound));
  session.Send("-");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "the quit key was not read in the foreground";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  EXPECT_EQ(session.TerminalModes().c_lflag, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, screenBackgroundScreen,
                         testing::Values(BackgroundCase{"StopOnOutput", "tostop"},
                                         BackgroundCase{"OutputAllowed", "-tostop"}),
                         [](const testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.name); });

}  // namespace
