// The console on a real terminal: what an emulator shows for the demo tool's screen,
// key codes typed through a pseudo-terminal, and the terminal's modes after the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/terminal_session.h"

namespace {

using support::Clock;
using support::ExpectedScreen;
using support::TerminalSession;
using namespace std::chrono_literals;

const std::string DemoTool = std::string(RELMARK_TOOLS_DIR) + "/console_demo_tool";

// Generous: a busy two-core machine may take a while to start a program.
constexpr auto StartBound = 10s;
constexpr auto ReactionBound = 5s;

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The demo has drawn everything and waits for keys.
bool WaitForDemo(TerminalSession& session) {
  return session.WaitUntil([&] { return session.RowText(22, 1, 5) == "keys:" && !session.CursorVisible(); },
                           StartBound);
}

// The rows of the key window joined up, blanks at the end taken off.
std::string KeyLine(const TerminalSession& session) {
  std::string line;
  for (int row = 22; row <= 25; ++row) line += session.RowText(row);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

ExpectedScreen DemoScreen() {
  ExpectedScreen screen;
  std::string letters;
  for (int i = 0; i < 100; ++i) letters += static_cast<char>('A' + i % 26);
  screen.Put(1, 1, letters.substr(0, 80), 14, 1);
  screen.Put(1, 2, letters.substr(80), 14, 1);
  std::string digits;
  for (int i = 0; i < 80; ++i) digits += static_cast<char>('0' + i % 10);
  screen.Put(1, 3, digits, 10, 0);
  int column = screen.Put(1, 5, "red on grey ", 4, 7);
  screen.Put(column, 5, "white on blue", 15, 1);
  column = screen.Put(1, 6, "next ", 15, 1);
  screen.Put(column, 6, "plain", 7, 0);
  screen.Put(1, 7, "blink", 14, 4, true);
  // 0x01 0x02 0x03 0x1B, the bell (no cell), 0x09 0x00 0x7F 0xB0 0xDB 0xFA 0xFF 0x10,
  // then 'A' overwritten by 'B' after a backspace.
  screen.Put(1, 8, "☺☻♥←○ ⌂░█·\u00A0►B", 11, 0);
  screen.Put(1, 9, "LF:", 7, 0);
  screen.Put(1, 10, "CR", 7, 0);
  screen.Put(4, 10, "here", 7, 0);
  screen.Put(21, 14, "left of it", 7, 0);
  screen.Put(62, 14, "right", 7, 0);
  screen.Fill(41, 12, 60, 16, 2);
  screen.Put(41, 12, "exactly twenty chars", 15, 2);
  screen.Put(41, 14, "line 6", 15, 2);
  screen.Put(41, 15, "line 7", 15, 2);
  screen.Put(1, 22, "keys:", 7, 0);
  return screen;
}

// Input modes the console sets while it reads keys, and puts back at the end.
void ExpectModesPutBack(const TerminalSession& session) {
  struct termios now = session.TerminalModes();
  const struct termios& before = session.InitialModes();
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(TerminalDemo, EmulatorShowsTheCellsColoursAndCursorOfTheModel) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  std::vector<std::string> differences = DemoScreen().Differences(session);
  EXPECT_TRUE(differences.empty()) << Join(differences) << session.ScreenText();
  EXPECT_EQ(session.CursorColumn(), 6);
  EXPECT_EQ(session.CursorRow(), 22);
  EXPECT_FALSE(session.CursorVisible());
  EXPECT_EQ(session.Bells(), 1);
  std::vector<std::string> foreign = support::ForeignControls(session.RawOutput());
  EXPECT_TRUE(foreign.empty()) << Join(foreign);

  // While it reads keys: single keys without echo, Enter not made a line feed, Ctrl-S
  // and Ctrl-Q plain keys, but Ctrl-C still a signal.
  struct termios keys = session.TerminalModes();
  EXPECT_FALSE(keys.c_lflag & ICANON);
  EXPECT_FALSE(keys.c_lflag & ECHO);
  EXPECT_TRUE(keys.c_lflag & ISIG);
  EXPECT_FALSE(keys.c_iflag & ICRNL);
  EXPECT_FALSE(keys.c_iflag & IXON);
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> codes;
};

TEST(TerminalDemo, KeysTypedOnTheTerminalGivePcCodes) {
  const std::vector<KeyCase> cases = {
      {"letter", "a", {97}},
      {"minus", "-", {45}},
      {"Alt+X", "\x1bx", {0, 45}},
      {"Alt+Shift+X", "\x1bX", {0, 45}},
      {"Alt+Y", "\x1by", {0, 21}},
      {"Enter stays 13", "\r", {13}},
      {"Backspace", "\x7f", {8}},
      {"Tab", "\t", {9}},
      {"Ctrl+S is no flow control", "\x13", {19}},
      {"Ctrl+Q is no flow control", "\x11", {17}},
      {"Ctrl+V is no literal-next", "\x16", {22}},
      {"Ctrl+D is no end of input", "\x04", {4}},
      {"Ctrl+Z is no suspend", "\x1a", {26}},
      {"Up", "\x1b[A", {0, 72}},
      {"Up in application mode", "\x1bOA", {0, 72}},
      {"F1", "\x1bOP", {0, 59}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F12", "\x1b[24~", {0, 134}},
      {"Delete", "\x1b[3~", {0, 83}},
      {"Ctrl+Right", "\x1b[1;5C", {0, 116}},
      {"Escape alone", "\x1b", {27}},
      {"a sequence that is no key", "\x1b[99~", {}},
      {"Alt+1", "\x1b" "1", {0, 120}},
  };
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  std::string expected = "keys:";
  for (const KeyCase& key : cases) {
    SCOPED_TRACE(key.name);
    for (int code : key.codes) expected += " " + std::to_string(code);
    // A key that gives nothing is proved by the next one arriving alone.
    if (key.codes.empty()) {
      session.Send(key.bytes + "z");
      expected += " 122";
    } else {
      session.Send(key.bytes);
    }
    EXPECT_TRUE(session.WaitUntil([&] { return KeyLine(session) == expected; }, ReactionBound))
        << "shown: " << KeyLine(session) << "\nexpected: " << expected;
    expected = KeyLine(session);  // one wrong key must not fail all after it
  }

  session.Send("q");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  ExpectModesPutBack(session);
  EXPECT_TRUE(session.CursorVisible());
  std::vector<std::string> foreign = support::ForeignControls(session.RawOutput());
  EXPECT_TRUE(foreign.empty()) << Join(foreign);
  EXPECT_TRUE(session.AutowrapProbe());
}

TEST(TerminalDemo, CtrlCEndsTheProcessBySigintWithTheTerminalPutBack) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  session.Send("\x03");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << support::DescribeStatus(*status);
  ExpectModesPutBack(session);
  EXPECT_TRUE(session.WaitUntil([&] { return session.CursorVisible(); }, ReactionBound));
  // The screen keeps what it showed.
  EXPECT_EQ(session.RowText(22, 1, 5), "keys:");
  EXPECT_EQ(session.RowText(14, 41, 46), "line 6");
  std::vector<std::string> foreign = support::ForeignControls(session.RawOutput());
  EXPECT_TRUE(foreign.empty()) << Join(foreign);
  EXPECT_TRUE(session.AutowrapProbe());
}

// The program as the screen shows it: the demo's cells and the keys typed since.
ExpectedScreen DemoScreenWithKeys(const std::string& keyLine) {
  ExpectedScreen screen = DemoScreen();
  screen.Put(1, 22, keyLine, 7, 0);
  return screen;
}

bool ShowsExactly(const TerminalSession& session, const ExpectedScreen& expected, int right = -1, int bottom = -1) {
  return expected.Differences(session, 1, 1, right, bottom).empty();
}

// The state letter of /proc/PID/stat: 'T' while stopped.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t end = all.rfind(')');
  return end == std::string::npos || end + 2 >= all.size() ? '?' : all[end + 2];
}

// The system call the process's main thread is in (/proc/PID/syscall), -1 when running.
long CurrentSystemCall(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(file >> number)) return -1;
  return number;
}

// The write system calls the process has made, taken or not (/proc/PID/io syscw).
long WriteCalls(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = -1;
  while (file >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

// Whether the process's main thread is in the poll of its key wait.
bool WaitsForKeys(pid_t pid) {
  const long call = CurrentSystemCall(pid);
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return call == SYS_ppoll;
}

bool InKeyModes(const TerminalSession& session) {
  struct termios modes = session.TerminalModes();
  return !(modes.c_lflag & ICANON) && !(modes.c_lflag & ECHO);
}

TEST(TerminalDemo, SignalsThatEndTheProcessPutTheTerminalBackFirst) {
  for (int signalNumber : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN}) {
    SCOPED_TRACE(testing::Message() << "signal " << signalNumber);
    TerminalSession session(DemoTool, {});
    ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

    kill(session.Pid(), signalNumber);
    std::optional<int> status = session.WaitForExit(ReactionBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signalNumber) << support::DescribeStatus(*status);
    ExpectModesPutBack(session);
    EXPECT_TRUE(session.CursorVisible());
    EXPECT_TRUE(session.AutowrapProbe());
  }
}

// A job-control shell stops the program, puts its own modes back and writes over the
// screen; after the program is continued its screen and key modes are as they were.
TEST(TerminalDemo, StoppedFromOutsideAndContinuedEntersKeyModesAndRedraws) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  kill(session.Pid(), SIGSTOP);
  ASSERT_TRUE(session.WaitUntil([&] { return ProcessState(session.Pid()) == 'T'; }, ReactionBound));
  session.SetTerminalModes(session.InitialModes());
  session.WriteFromOutside("\x1b[2J\x1b[H[1]+  Stopped    demo\r\n$ fg\r\n");

  kill(session.Pid(), SIGCONT);
  EXPECT_TRUE(session.WaitUntil(
      [&] { return ShowsExactly(session, DemoScreen()) && InKeyModes(session) && !session.CursorVisible(); },
      ReactionBound))
      << Join(DemoScreen().Differences(session)) << session.ScreenText();
  session.Send("a");
  EXPECT_TRUE(session.WaitUntil([&] { return KeyLine(session) == "keys: 97"; }, ReactionBound))
      << session.ScreenText();
  EXPECT_EQ(session.CursorColumn(), 9);
  EXPECT_EQ(session.CursorRow(), 22);
}

// SIGTSTP puts the terminal back before the program stops. The session's program leads
// its own process group, which has no shell to continue it: the kernel drops the stop
// there, so the program goes on at once, in key modes, with its screen redrawn.
TEST(TerminalDemo, SuspendRequestPutsTheTerminalBackAndTakesItAgainOnContinuing) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  size_t before = session.RawOutput().size();
  kill(session.Pid(), SIGTSTP);
  EXPECT_TRUE(session.WaitUntil(
      [&] {
        return session.RawOutput().find("\x1b[?25h", before) != std::string::npos &&
               ShowsExactly(session, DemoScreen()) && InKeyModes(session) && !session.CursorVisible();
      },
      ReactionBound))
      << session.ScreenText();
  session.Send("a");
  EXPECT_TRUE(session.WaitUntil([&] { return KeyLine(session) == "keys: 97"; }, ReactionBound))
      << session.ScreenText();
}

TEST(TerminalDemo, ResizedTerminalShowsWhatFitsAndTheWholeModelBackAtItsSize) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  size_t before = session.RawOutput().size();
  session.Resize(60, 20);
  EXPECT_TRUE(session.WaitUntil(
      [&] { return session.RawOutput().size() > before && ShowsExactly(session, DemoScreen(), 60, 20); },
      ReactionBound))
      << session.ScreenText();
  // Keys typed meanwhile land on row 22, beyond this terminal: nothing of them shows.
  session.Send("ab");

  session.Resize(80, 25);
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsExactly(session, DemoScreenWithKeys("keys: 97 98")); },
                                ReactionBound))
      << Join(DemoScreenWithKeys("keys: 97 98").Differences(session)) << session.ScreenText();
  session.Send("c");
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsExactly(session, DemoScreenWithKeys("keys: 97 98 99")); },
                                ReactionBound))
      << session.ScreenText();
  EXPECT_EQ(session.CursorColumn(), 15);
  EXPECT_EQ(session.CursorRow(), 22);
  std::vector<std::string> foreign = support::ForeignControls(session.RawOutput());
  EXPECT_TRUE(foreign.empty()) << Join(foreign);
}

// Output stopped (tcflow, or a terminal that reads nothing) holds a statement only for
// a moment: the program goes on, and ends, while the terminal takes nothing.
TEST(TerminalDemo, StoppedOutputHoldsNoStatementForLong) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  session.StopOutput(true);
  session.Send("abq");
  std::optional<int> status = session.WaitForExit(ReactionBound);
  session.StopOutput(false);
  ASSERT_TRUE(status.has_value()) << "still waiting on the stopped terminal";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  ExpectModesPutBack(session);
}

// A short stall costs what was drawn meanwhile: the key's bytes wait and go out once the
// terminal takes them, without a whole redraw (which starts with CAN).
TEST(TerminalDemo, ShortStallSendsWhatWaitedWithoutAWholeRedraw) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  const size_t before = session.RawOutput().size();
  session.StopOutput(true);
  const long writesBefore = WriteCalls(session.Pid());
  session.Send("a");
  ASSERT_TRUE(session.WaitUntil([&] { return WriteCalls(session.Pid()) > writesBefore; }, ReactionBound));
  session.StopOutput(false);
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsExactly(session, DemoScreenWithKeys("keys: 97")); }, ReactionBound))
      << session.ScreenText();
  const std::string after = session.RawOutput().substr(before);
  EXPECT_EQ(after.find('\x18'), std::string::npos);
  EXPECT_LT(after.size(), 100u);
}

// Whatever was left out while the output was stopped is drawn once it flows again.
TEST(TerminalDemo, StoppedOutputIsRedrawnOnceItFlowsAgain) {
  TerminalSession session(DemoTool, {});
  ASSERT_TRUE(WaitForDemo(session)) << session.ScreenText();

  session.StopOutput(true);
  const long writesBefore = WriteCalls(session.Pid());
  session.Send("a");
  // The write of that key finds the stopped terminal, which takes nothing, and the
  // program waits for keys again rather than for the terminal.
  ASSERT_TRUE(session.WaitUntil([&] { return WriteCalls(session.Pid()) > writesBefore; }, ReactionBound));
  ASSERT_TRUE(session.WaitUntil([&] { return WaitsForKeys(session.Pid()); }, ReactionBound));
  session.Send("b");
  session.StopOutput(false);
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsExactly(session, DemoScreenWithKeys("keys: 97 98")); },
                                ReactionBound))
      << session.ScreenText();
  session.Send("c");
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsExactly(session, DemoScreenWithKeys("keys: 97 98 99")); },
                                ReactionBound))
      << session.ScreenText();
  std::vector<std::string> foreign = support::ForeignControls(session.RawOutput());
  EXPECT_TRUE(foreign.empty()) << Join(foreign);
}

}  // namespace
