// RELMRKW.EXE --parallel under wine, without a console: many clients at once, each on its
// own, silent ones that keep no one out, a late request, the stop; and without the
// option, one client after the other as always. Fewer clients than the Linux tests:
// wine is slower to take each connection.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/crowd_client.h"
#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;
using support::Clock;
using support::MsBetween;
using support::Received;
using support::RequestPrefix;

const std::string ReplyFile = "A\r\nB\r\n";
// The connections RELMRKW.EXE serves at once, as many as its wait (select) takes.
constexpr int Win32Connections = 512;
const std::string AnswerTail = "A\r\nB\r\n\r\n\r\n\r\n";

// Each good client's answer, from the start of its connect to the server's close. The
// 200 ms pause, a name lookup of 127.0.0.1 and wine's own slowness on a busy machine;
// one after another, the last of 20 would wait at least 4 s.
constexpr double AnsweredWithinMs = 2500;

// Clients that connect at the same moment, each sending its own request at once.
std::vector<Received> AskAtOnce(uint16_t port, int count) {
  std::vector<Received> got(static_cast<size_t>(count));
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i)
    clients.emplace_back([port, i, &got] {
      support::TcpClient client;
      if (!client.Connect(port, 10s) || !client.Send("good" + std::to_string(i) + "\r\n")) return;
      got[static_cast<size_t>(i)] = client.ReadUntilClosed(15s);
    });
  for (std::thread& client : clients) client.join();
  return got;
}

// Whether the server has closed the connection without sending a byte.
bool ClosedWithoutAnswer(const support::TcpClient& client) {
  pollfd wait{client.Descriptor(), POLLIN, 0};
  if (poll(&wait, 1, 0) != 1) return false;
  char byte;
  return recv(client.Descriptor(), &byte, 1, MSG_DONTWAIT) == 0;
}

// The program's lines, each without the CR before its LF.
std::vector<std::string> LogLines(const support::ProgramProcess& process) {
  std::vector<std::string> lines;
  for (const support::OutputLine& line : process.Lines())
    lines.push_back(!line.text.empty() && line.text.back() == '\r' ? line.text.substr(0, line.text.size() - 1)
                                                                   : line.text);
  return lines;
}

class wineParallel : public WineTest {
 protected:
  void Start(bool parallel) {
    program_ = std::make_unique<WineProgram>(ReplyFile);
    ASSERT_TRUE(program_->Ready());
    port_ = support::FreeTcpPort();
    ASSERT_NE(port_, 0);
    const std::vector<std::string> options = parallel ? std::vector<std::string>{"--parallel"}
                                                      : std::vector<std::string>{};
    ASSERT_TRUE(ListeningWithoutConsole(*program_, port_, false, options));
  }
  // With --parallel, standard output the file log_ and a console, as a wrapper keeps the
  // log: until it listens.
  void StartWithLogFile() {
    program_ = std::make_unique<WineProgram>(ReplyFile);
    ASSERT_TRUE(program_->Ready());
    port_ = support::FreeTcpPort();
    ASSERT_NE(port_, 0);
    log_ = program_->Folder() + "/out.txt";
    support::TerminalSession& session = program_->StartWithOutputTo(log_, {"--parallel", std::to_string(port_)});
    const std::string active = ActivePrefix + std::to_string(port_) + "]\r\n";
    ASSERT_TRUE(session.WaitUntil([&] { return FileText(log_) == active; }, StartBound)) << FileText(log_);
    ASSERT_TRUE(session.WaitUntil([&] { return Listening(port_); }, ReactionBound));
  }
  support::ProgramProcess& Process() { return program_->Process(); }
  // Every log line is whole: the active line, a request line, an answer line, or the note
  // of lines the output could not take in time (a burst of hundreds of request lines can
  // outrun the writer on a busy machine, and the program never waits for its output).
  void ExpectOnlyWholeLines() {
    static constexpr std::string_view DroppedTail = " log lines dropped";
    for (const std::string& line : LogLines(Process())) {
      const bool droppedNote = line.rfind("... ", 0) == 0 && line.size() > DroppedTail.size() &&
                               line.compare(line.size() - DroppedTail.size(), DroppedTail.size(), DroppedTail) == 0;
      const bool whole = line == ActivePrefix + std::to_string(port_) + "]" ||
                         line.rfind(RequestPrefix + "127.0.0.1", 0) == 0 || line == SendingLine || droppedNote;
      EXPECT_TRUE(whole) << "line " << line << " in\n" << Process().Output();
    }
  }
  int CountLines(const std::string& text) {
    int count = 0;
    for (const std::string& line : LogLines(Process())) count += line == text;
    return count;
  }

  std::unique_ptr<WineProgram> program_;
  uint16_t port_ = 0;
  std::string log_;
};

// Silent clients connected first (none, some, more than the 512 served at once), then
// good ones all at the same moment: each good one is answered exactly and at once. When
// every place is taken, the connections that waited longest without sending are closed
// to make room.
struct BurstCase {
  const char* name;
  int silent;
  int good;
};
void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class wineParallelBurst : public wineParallel, public testing::WithParamInterface<BurstCase> {};

TEST_P(wineParallelBurst, EveryGoodClientIsAnsweredAtOnce) {
  const BurstCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(true));
  std::vector<std::unique_ptr<support::TcpClient>> silent;
  for (int i = 0; i < c.silent; ++i) {
    silent.push_back(std::make_unique<support::TcpClient>());
    ASSERT_TRUE(silent.back()->Connect(port_, 10s)) << "silent client " << i;
  }
  const std::vector<Received> got = AskAtOnce(port_, c.good);
  double slowestMs = 0;
  for (int i = 0; i < c.good; ++i) {
    SCOPED_TRACE("good client " + std::to_string(i));
    const Received& answer = got[static_cast<size_t>(i)];
    EXPECT_EQ(answer.bytes, "good" + std::to_string(i) + AnswerTail);
    ASSERT_TRUE(answer.closed && answer.closedAt);
    const double tookMs = MsBetween(answer.connectStartedAt, *answer.closedAt);
    EXPECT_LT(tookMs, AnsweredWithinMs);
    if (tookMs > slowestMs) slowestMs = tookMs;
  }
  std::cout << c.silent << " silent, " << c.good << " good: the slowest answered in " << slowestMs << " ms\n";
  // Room made for the good ones: as many silent ones closed, none answered.
  const int mustClose = c.silent + c.good - Win32Connections;
  int closed = 0;
  for (const auto& client : silent) closed += ClosedWithoutAnswer(*client);
  if (mustClose > 0) {
    EXPECT_GE(closed, mustClose);
  } else {
    EXPECT_EQ(closed, 0);
  }
  ASSERT_TRUE(Eventually([&] { return CountLines(SendingLine) == c.good; }, ReactionBound)) << Process().Output();
  ExpectOnlyWholeLines();
}

INSTANTIATE_TEST_SUITE_P(Cases, wineParallelBurst,
                         testing::Values(BurstCase{"TwentyAtOnce", 0, 20}, BurstCase{"BehindSilentOnes", 30, 5},
                                         BurstCase{"BehindMoreSilentOnesThanPlaces", Win32Connections + 14, 1}),
                         [](const testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

// As many clients as it serves at once, all at the same moment: every one is answered.
TEST_F(wineParallel, AsManyAsItServesAtOnceAreAllAnswered) {
  const std::string problem = support::RaiseOwnDescriptorLimit(Win32Connections + 200);
  if (!problem.empty()) GTEST_SKIP() << problem;
  ASSERT_NO_FATAL_FAILURE(Start(true));
  support::Crowd crowd;
  crowd.count = Win32Connections;
  const std::vector<support::CrowdAnswer> answers = support::AskCrowd(port_, crowd);
  int answered = 0;
  double lastMs = 0;
  for (const support::CrowdAnswer& answer : answers) {
    if (!answer.closed || answer.bytes != answer.request + AnswerTail) continue;
    ++answered;
    lastMs = std::max(lastMs, answer.answeredAfterMs);
  }
  EXPECT_EQ(answered, Win32Connections);
  std::cout << Win32Connections << " at once: " << answered << " answered, the last after " << lastMs << " ms\n";
}

// As many at once with the log in a file, as a wrapper keeps it: a burst of far more
// lines than the program's 16 KB queue of log lines holds, and a file's writes cannot
// block, so every line is kept and none is told dropped.
TEST_F(wineParallel, ABurstIntoAFileKeepsEveryLogLine) {
  const std::string problem = support::RaiseOwnDescriptorLimit(Win32Connections + 200);
  if (!problem.empty()) GTEST_SKIP() << problem;
  ASSERT_NO_FATAL_FAILURE(StartWithLogFile());
  const std::string& log = log_;
  support::TerminalSession& session = program_->Session();
  support::Crowd crowd;
  crowd.count = Win32Connections;
  int answered = 0;
  for (const support::CrowdAnswer& answer : support::AskCrowd(port_, crowd))
    answered += answer.closed && answer.bytes == answer.request + AnswerTail;
  EXPECT_EQ(answered, Win32Connections);
  // Each line whole, in order of its kind.
  const auto count = [&](const std::string& text, const std::string& start) {
    int lines = 0;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines += text.compare(at, start.size(), start) == 0;
    return lines;
  };
  EXPECT_TRUE(session.WaitUntil([&] { return count(FileText(log), SendingLine) == Win32Connections; },
                                ReactionBound));
  const std::string text = FileText(log);
  EXPECT_GT(text.size(), 16384u);
  EXPECT_EQ(count(text, RequestPrefix + "127.0.0.1"), Win32Connections);
  EXPECT_EQ(text.find(" log lines dropped"), std::string::npos) << text;
}

// A client that waits 8 s before it sends (longer than the 5 s one at a time allows) is
// answered.
TEST_F(wineParallel, AClientThatSendsAfterEightSecondsIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port_));
  std::this_thread::sleep_for(8s);
  ASSERT_TRUE(client.Send("late\r\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "late" + AnswerTail);
}

// A stop (Ctrl-C without a screen, as a wrapper stops it) with clients answered before
// it, clients whose requests have arrived and silent ones: every request is answered, the
// silent ones are closed at once rather than after their 30 s, and the program ends in
// order with the closing lines.
TEST_F(wineParallel, TheStopAnswersEveryRequestAndClosesTheSilentClients) {
  ASSERT_NO_FATAL_FAILURE(StartWithLogFile());
  const std::string& log = log_;
  support::TerminalSession& session = program_->Session();
  constexpr int Answered = 2, Waiting = 3, Silent = 3;
  for (int i = 0; i < Answered; ++i) {
    support::TcpClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Send("answered\r\n"));
    EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "answered" + AnswerTail);
  }
  support::TcpClient silent[Silent], waiting[Waiting];
  for (support::TcpClient& client : silent) ASSERT_TRUE(client.Connect(port_));
  for (int i = 0; i < Waiting; ++i) {
    ASSERT_TRUE(waiting[i].Connect(port_));
    ASSERT_TRUE(waiting[i].Send("waiting" + std::to_string(i) + "\r\n"));
  }
  // Whether a waiting client is answered just before the stop takes hold or by the stop,
  // it is answered.
  const Clock::time_point stopAt = Clock::now();
  session.Send("\x03");
  for (int i = 0; i < Waiting; ++i)
    EXPECT_EQ(waiting[i].ReadUntilClosed(ReactionBound).bytes, "waiting" + std::to_string(i) + AnswerTail)
        << "waiting client " << i;
  for (support::TcpClient& client : silent) {
    const Received nothing = client.ReadUntilClosed(ReactionBound);
    EXPECT_TRUE(nothing.closed);
    EXPECT_EQ(nothing.bytes, "");
  }
  std::optional<int> status = session.WaitForExit(ReactionBound);
  ASSERT_TRUE(status.has_value()) << "still running\n" << FileText(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << support::DescribeStatus(*status);
  std::cout << "stop -> ended " << MsBetween(stopAt, Clock::now()) << " ms\n";
  const std::string text = FileText(log);
  EXPECT_NE(text.find(ClosingLine + "\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - EndedLine.size() - 4), EndedLine + "\r\n\r\n") << text;
  size_t answers = 0;
  for (size_t at = text.find(SendingLine + "\r\n"); at != std::string::npos; at = text.find(SendingLine + "\r\n", at + 1))
    ++answers;
  EXPECT_EQ(answers, static_cast<size_t>(Answered + Waiting)) << text;
}

// Without the option, as always: the client connected first is served first, and one
// connected beside it waits until it is answered, though it sent its request at once.
TEST_F(wineParallel, WithoutTheOptionTwoClientsAreAnsweredOneAfterTheOther) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  support::TcpClient first, second;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_TRUE(second.Connect(port_));
  ASSERT_TRUE(second.Send("second\r\n"));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(first.Send("first\r\n"));
  const Received firstAnswer = first.ReadUntilClosed(ReactionBound);
  const Received secondAnswer = second.ReadUntilClosed(ReactionBound);
  EXPECT_EQ(firstAnswer.bytes, "first" + AnswerTail);
  EXPECT_EQ(secondAnswer.bytes, "second" + AnswerTail);
  ASSERT_TRUE(firstAnswer.closedAt && secondAnswer.closedAt);
  // After the first one's answer, the second one's own 200 ms pause.
  EXPECT_GE(MsBetween(*firstAnswer.closedAt, *secondAnswer.closedAt), 150.0);
  ASSERT_TRUE(Eventually([&] { return CountLines(SendingLine) == 2; }, ReactionBound)) << Process().Output();
  std::vector<std::string> kinds;
  for (const std::string& line : LogLines(Process()))
    if (line.rfind(RequestPrefix, 0) == 0 || line == SendingLine) kinds.push_back(line == SendingLine ? "answer" : "request");
  EXPECT_EQ(kinds, (std::vector<std::string>{"request", "answer", "request", "answer"})) << Process().Output();
}

}  // namespace
