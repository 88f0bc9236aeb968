// The real program over TCP, headless (standard output a pipe): the exact answer bytes,
// the reply file as clients see it, the port argument, the bind retry, clients that
// misbehave, and the orderly stop on SIGTERM. Each server runs from a scratch directory
// of its own, beside the msgfile.txt of its case.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/program_process.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;
using namespace std::string_literals;


// A wrapper that starts the program with its standard error into the file `errors`.
std::vector<std::string> StandardErrorInto(const std::string& errors) {
  return {"/bin/sh", "-c", "exec 2>\"$0\"; exec \"$@\"", errors};
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

enum class After { Nothing, HalfClose };

Received Ask(uint16_t port, std::string_view request, After after = After::Nothing, Milliseconds wait = 4000ms) {
  TcpClient client;
  if (!client.Connect(port)) return {};
  client.Send(request);
  if (after == After::HalfClose) client.HalfClose();
  return client.ReadUntilClosed(wait);
}

double ConnectToFirstByteMs(const Received& got) {
  return got.firstByteAt ? MsBetween(got.connectStartedAt, *got.firstByteAt) : -1;
}

// The log lines that follow connections, in order: 'R' for "Request from: ...",
// 'S' for "Sending Message: ".
std::string ConnectionEvents(const ProgramProcess& process) {
  std::string events;
  for (const OutputLine& line : process.Lines()) {
    if (line.text.rfind(RequestPrefix, 0) == 0) events += 'R';
    if (line.text == SendingLine) events += 'S';
  }
  return events;
}

// ---------------------------------------------------------------------------------------
// The answer bytes, exactly.

struct AnswerCase {
  const char* name;
  std::string replyFile;
  std::string request;
  After after;
  std::string expected;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class wireAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(wireAnswer, IsTheRequestLineFollowedByTheReplyLines) {
  const AnswerCase& c = GetParam();
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, c.replyFile));
  Received got = Ask(server.port, c.request, c.after);
  ASSERT_TRUE(got.closed) << "the server did not close the connection";
  EXPECT_FALSE(got.reset) << "the connection ended in a reset, not in an orderly close";
  EXPECT_EQ(got.bytes, c.expected);
  EXPECT_GE(ConnectToFirstByteMs(got), RequestPauseMs) << "answered before the pause was over";

  std::optional<OutputLine> request = server.process.WaitForLine(RequestPrefix, 2000ms);
  ASSERT_TRUE(request);
  // The address alone, or the address and a name in brackets.
  EXPECT_TRUE(request->text == RequestPrefix + "127.0.0.1" ||
              (request->text.rfind(RequestPrefix + "127.0.0.1 [", 0) == 0 && request->text.back() == ']'))
      << request->text;
  EXPECT_TRUE(server.process.WaitForLine(SendingLine, 2000ms));
}

const std::string LongFirstLine = std::string(60, 'L') + "\nsecond\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, wireAnswer,
    testing::Values(
        AnswerCase{"FirstLineOfRequest", ReplyAB, "xyz\r\n", After::Nothing, "xyz" + AnswerTailAB},
        AnswerCase{"RequestWithoutLineEnd", ReplyAB, "xyz", After::Nothing, "xyz" + AnswerTailAB},
        // Only 200 bytes are received, and the whole answer is cut at 255; the bytes
        // beyond are read and dropped before the close.
        AnswerCase{"LongRequestCut", LongFirstLine, std::string(250, 'q'), After::Nothing,
                   std::string(200, 'q') + std::string(55, 'L')},
        AnswerCase{"RequestOf201", ReplyAB, std::string(201, 'q'), After::Nothing, std::string(200, 'q') + AnswerTailAB},
        AnswerCase{"RequestOf300", ReplyAB, std::string(300, 'q'), After::Nothing, std::string(200, 'q') + AnswerTailAB},
        AnswerCase{"RequestOf2000InLines", ReplyAB, std::string(2000, 'q').replace(10, 1, "\n"), After::Nothing,
                   std::string(10, 'q') + AnswerTailAB},
        AnswerCase{"LeadingLineFeed", ReplyAB, "\nxyz\r\n", After::Nothing, AnswerTailAB},
        AnswerCase{"LeadingCarriageReturn", ReplyAB, "\rxyz", After::Nothing, AnswerTailAB},
        AnswerCase{"NulEndsRequestLine", ReplyAB, "ab\0cd\r\n"s, After::Nothing, "ab" + AnswerTailAB},
        AnswerCase{"CrBeforeLf", ReplyAB, "ab\rcd\n", After::Nothing, "ab" + AnswerTailAB},
        AnswerCase{"HighBytesUnchanged", ReplyAB, "\xff\xfe\x80z\n", After::Nothing, "\xff\xfe\x80z" + AnswerTailAB},
        // Closed for writing at once, long before the pause is over: still read and answered.
        AnswerCase{"HalfClosedRightAfterSending", ReplyAB, "xyz\r\n", After::HalfClose, "xyz" + AnswerTailAB}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(wireAnswer, TwoClientsAreServedOneAfterTheOther) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  TcpClient first, second;
  ASSERT_TRUE(first.Connect(server.port));
  ASSERT_TRUE(second.Connect(server.port));
  ASSERT_TRUE(first.Send("one\r\n"));
  ASSERT_TRUE(second.Send("two\r\n"));
  Received one = first.ReadUntilClosed(4000ms);
  Received two = second.ReadUntilClosed(4000ms);
  EXPECT_EQ(one.bytes, "one" + AnswerTailAB);
  EXPECT_EQ(two.bytes, "two" + AnswerTailAB);
  ASSERT_TRUE(one.firstByteAt && two.firstByteAt);
  // The second is accepted only after the first was closed, then waits its own pause.
  EXPECT_GE(MsBetween(first.ConnectStartedAt(), *two.firstByteAt), 2 * RequestPauseMs);
  EXPECT_GE(MsBetween(*one.firstByteAt, *two.firstByteAt), 150.0);
}

// ---------------------------------------------------------------------------------------
// The reply file as it reaches the wire.

struct ReplyFileCase {
  const char* name;
  std::optional<std::string> replyFile;
  std::string expected;  // the answer to the request "R\n"
};
void PrintTo(const ReplyFileCase& c, std::ostream* os) { *os << c.name; }

class wireReplyFile : public testing::TestWithParam<ReplyFileCase> {};

TEST_P(wireReplyFile, ReachesTheClient) {
  const ReplyFileCase& c = GetParam();
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, c.replyFile));
  Received got = Ask(server.port, "R\n");
  ASSERT_TRUE(got.closed);
  EXPECT_EQ(got.bytes, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, wireReplyFile,
    testing::Values(
        ReplyFileCase{"CrLfLinesSixthIgnored", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n",
                      "Rone\r\ntwo\r\nthree\r\nfour\r\nfive\r\n"},
        ReplyFileCase{"MissingFile", std::nullopt, "R\r\n\r\n\r\n\r\n\r\n"},
        ReplyFileCase{"LineOf300Cut", "a\n" + std::string(300, 'X') + "\nc\n", "Ra\r\n" + std::string(251, 'X')},
        ReplyFileCase{"CtrlZEndsText", "one\ntwo\n\x1a" "three\nfour\n", "Rone\r\ntwo\r\n\r\n\r\n\r\n"},
        // Colour codes, NUL and bytes above 127 are plain characters of the line.
        ReplyFileCase{"BytesGoOutLiterally", "|14hi\0\xff\n"s, "R|14hi\0\xff\r\n\r\n\r\n\r\n\r\n"s}),
    [](const testing::TestParamInfo<ReplyFileCase>& info) { return std::string(info.param.name); });

// A reply file without end, or one that is there but cannot be read: the port listens at
// once all the same and the first client is answered; what could not be read is said in
// the log and on standard error. Started by root (as the tests run in CI), the file is
// held while privileged; `unprivileged` starts it as nobody as well.
struct AwkwardFileCase {
  const char* name;
  void (*make)(const std::string& path);
  std::string expected;  // the answer to "R\n"
  std::string line;      // the log line before the active line; empty: none
  bool unprivileged = false;
};
void PrintTo(const AwkwardFileCase& c, std::ostream* os) { *os << c.name; }

class wireAwkwardReplyFile : public testing::TestWithParam<AwkwardFileCase> {};

TEST_P(wireAwkwardReplyFile, NeitherHoldsTheStartNorGoesUnsaid) {
  const AwkwardFileCase& c = GetParam();
  ServerUnderTest server;
  server.directory = MakeScratchDirectory("relmark-wire");
  const std::string program = server.directory + "/relmark";
  const std::string errors = server.directory + "/stderr";
  ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program));
  c.make(server.directory + "/msgfile.txt");
  server.argument = std::to_string(FreeTcpPort());
  std::vector<std::string> command = StandardErrorInto(errors);
  if (c.unprivileged && geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_EQ(chmod(server.directory.c_str(), 0755), 0);
    command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  command.insert(command.end(), {program, server.argument});
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(server.process.Start(command.front(), {command.begin() + 1, command.end()}, server.directory));
  std::optional<uint16_t> port = server.process.WaitForListeningPort(5000ms);
  ASSERT_TRUE(port) << server.Log();
  EXPECT_LT(MsBetween(started, Clock::now()), 3000.0) << "the reply file held the start";
  EXPECT_EQ(Ask(*port, "R\n").bytes, c.expected);
  EXPECT_LT(MsBetween(started, Clock::now()), 4000.0) << "the first client was not answered in time";
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_FALSE(lines.empty());
  if (c.line.empty()) {
    EXPECT_EQ(lines.front().rfind(ActivePrefix, 0), 0u) << server.Log();
    EXPECT_EQ(ReadFileBytes(errors), "");
  } else {
    EXPECT_EQ(lines.front(), c.line);
    EXPECT_EQ(lines.at(1).rfind(ActivePrefix, 0), 0u) << server.Log();
    EXPECT_EQ(ReadFileBytes(errors), "relmark: " + c.line + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, wireAwkwardReplyFile,
    testing::Values(
        // 4 GiB without a line break, sparse: only its first 64 KiB are read.
        AwkwardFileCase{"HugeWithoutLineBreak",
                        [](const std::string& path) {
                          const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                          ASSERT_GE(file, 0);
                          ASSERT_EQ(ftruncate(file, 4LL << 30), 0);
                          close(file);
                        },
                        "R" + std::string(254, '\0'), ""},
        AwkwardFileCase{"Directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
                        "R\r\n\r\n\r\n\r\n\r\n", "Unable to read msgfile.txt: not a regular file"},
        // Its open would wait for a writer that never comes.
        AwkwardFileCase{"Fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
                        "R\r\n\r\n\r\n\r\n\r\n", "Unable to read msgfile.txt: not a regular file"},
        AwkwardFileCase{"FifoUnprivileged", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
                        "R\r\n\r\n\r\n\r\n\r\n", "Unable to read msgfile.txt: not a regular file", true}),
    [](const testing::TestParamInfo<AwkwardFileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The port argument: shown as typed, its number's low 16 bits are the port.

struct PortCase {
  const char* name;
  std::vector<std::string> (*arguments)(uint16_t freePort);
  bool platformChosen;  // listening on whatever port the system gave, not on the free one
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class wirePort : public testing::TestWithParam<PortCase> {};

TEST_P(wirePort, ListensAndQuotesArgumentAsTyped) {
  const PortCase& c = GetParam();
  const uint16_t free = FreeTcpPort();
  ASSERT_NE(free, 0);
  const std::vector<std::string> arguments = c.arguments(free);
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, arguments));
  EXPECT_EQ(server.activeLine, ActivePrefix + arguments[0] + "]");
  if (c.platformChosen) {
    EXPECT_NE(server.port, 0);
  } else {
    EXPECT_EQ(server.port, free);
  }
  Received got = Ask(server.port, "p\r\n");
  EXPECT_EQ(got.bytes, "p" + AnswerTailAB);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, wirePort,
    testing::Values(
        PortCase{"LeadingZero", [](uint16_t p) { return std::vector<std::string>{"0" + std::to_string(p)}; }, false},
        PortCase{"NotANumber", [](uint16_t) { return std::vector<std::string>{"abc"}; }, true},
        PortCase{"Above65535", [](uint16_t p) { return std::vector<std::string>{std::to_string(65536 + p)}; }, false},
        PortCase{"ExtraArgumentIgnored",
                 [](uint16_t p) { return std::vector<std::string>{std::to_string(p), "extra"}; }, false}),
    [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// The active line is written only once the port listens: a client that connects as
// soon as it shows is never refused. Each round a new server; one refusal fails. The
// server, the thread that reads its output and this one share one processor, so that
// the reader woken by the line runs before the server's next call, as on a busy machine.
TEST(wirePort, ListensBeforeTheActiveLineShows) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct RestoreAffinity {
    cpu_set_t set;
    ~RestoreAffinity() { sched_setaffinity(0, sizeof set, &set); }
  } restore{all};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint16_t port = FreeTcpPort();
    ASSERT_NE(port, 0);
    ServerUnderTest server;
    server.directory = MakeScratchDirectory("relmark-wire");
    ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, server.directory + "/relmark"));
    // The server at the lowest priority yields the processor to whoever its line wakes.
    ASSERT_TRUE(server.process.Start("/usr/bin/chrt", {"--idle", "0", server.directory + "/relmark", std::to_string(port)},
                                     server.directory));
    // Others' work on the processor comes first: a busy machine may keep it waiting.
    ASSERT_TRUE(server.process.WaitForLine(ActivePrefix, 20000ms)) << server.Log();
    TcpClient client;
    EXPECT_TRUE(client.Connect(port, 2000ms)) << "refused although the active line was out";
  }
}

// A port held by another listener: the failure line, and once the port is free the
// active line after the 10 s wait.
TEST(wireBindRetry, ActiveLineFollowsOnceThePortIsFree) {
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  PortHolder holder(port);
  ASSERT_TRUE(holder.Holding());
  ServerUnderTest server;
  const std::string argument = std::to_string(port);
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {argument}, false));
  std::optional<OutputLine> failure = server.process.WaitForLine("Unable to open port ", 5000ms);
  ASSERT_TRUE(failure) << server.Log();
  EXPECT_EQ(failure->text, "Unable to open port " + argument + " - trying again in 10 seconds!");
  holder.Release();

  std::optional<OutputLine> active = server.process.WaitForLine(ActivePrefix, 14000ms);
  ASSERT_TRUE(active) << server.Log();
  EXPECT_EQ(active->text, ActivePrefix + argument + "]");
  const double waitedMs = MsBetween(failure->arrival, active->arrival);
  EXPECT_GE(waitedMs, 9000.0);
  EXPECT_LE(waitedMs, 12500.0);
  ASSERT_EQ(server.process.WaitForListeningPort(3000ms), port);
  EXPECT_EQ(Ask(port, "r\n").bytes, "r" + AnswerTailAB);
  EXPECT_EQ(server.Log().find("Unable to open port ", server.Log().find(failure->text) + 1), std::string::npos)
      << "a second failure line although the port was free";
}

// Where standard output or error is the journal's stream (JOURNAL_STREAM names its device
// and inode, as systemd sets it), each line there carries its level, and where both are,
// a problem is written once: a reply file that cannot be read and a refused bind at
// warning, the rest at information. The stream here is the test's pipe or a file.
struct JournalCase {
  const char* name;
  const char* wrapper;  // sh -c text: $0 is the standard error file, "$@" the program
  bool outputIsJournal;
  bool errorIsJournal;
};
void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class wireJournalStream : public testing::TestWithParam<JournalCase> {};

TEST_P(wireJournalStream, LinesCarryTheirLevelAndAProblemIsWrittenOnce) {
  const JournalCase& c = GetParam();
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  PortHolder holder(port);
  ASSERT_TRUE(holder.Holding());
  ServerUnderTest server;
  server.directory = MakeScratchDirectory("relmark-wire");
  const std::string program = server.directory + "/relmark";
  const std::string errors = server.directory + "/stderr";
  ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program));
  ASSERT_EQ(mkdir((server.directory + "/msgfile.txt").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(errors, ""));
  server.argument = std::to_string(port);
  ASSERT_TRUE(server.process.Start("/bin/sh", {"-c", c.wrapper, errors, program, server.argument}, server.directory));
  const std::string failure = "Unable to open port " + server.argument + " - trying again in 10 seconds!";
  const std::string reason = "Unable to bind port " + server.argument + ": Address already in use";
  ASSERT_TRUE(server.process.WaitForLine(failure, 5000ms)) << server.Log();
  // The reason follows its failure line; a stop between the two would put its own lines
  // between them.
  ASSERT_TRUE(server.process.WaitForLine(reason, 5000ms)) << server.Log();
  ASSERT_NO_FATAL_FAILURE(server.Stop());

  const std::string unreadable = "Unable to read msgfile.txt: not a regular file";
  const std::string info = c.outputIsJournal ? "<6>" : "";
  const std::string warning = c.outputIsJournal ? "<4>" : "";
  std::vector<std::string> lines = server.LogLines();
  // The problems told on standard error, where that is the test's pipe too.
  std::vector<std::string> told;
  std::erase_if(lines, [&](const std::string& line) {
    const bool copy = line.find("relmark: ") != std::string::npos;
    if (copy) told.push_back(line);
    return copy;
  });
  ASSERT_EQ(lines.size(), 6u) << server.Log();
  EXPECT_EQ(lines[0], warning + unreadable);
  EXPECT_EQ(lines[1], warning + failure);
  EXPECT_EQ(lines[2], warning + reason);
  EXPECT_EQ(lines[3], info + ClosingLine);
  EXPECT_EQ(lines[4], info + EndedLine);
  EXPECT_EQ(lines[5], info);
  if (c.outputIsJournal && c.errorIsJournal) {
    EXPECT_TRUE(told.empty()) << server.Log();
  } else {
    const std::string level = c.errorIsJournal ? "<4>" : "";
    EXPECT_EQ(ReadFileBytes(errors), level + "relmark: " + unreadable + "\n" + level + "relmark: cannot bind port " +
                                         server.argument + ": Address already in use\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, wireJournalStream,
    testing::Values(
        // As the units run it: standard output and error are one journal stream.
        JournalCase{"BothStreams", "exec 2>&1; export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); exec \"$@\"",
                    true, true},
        JournalCase{"StandardOutputAlone",
                    "exec 2>\"$0\"; export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); exec \"$@\"", true, false},
        JournalCase{"StandardErrorAlone", "exec 2>\"$0\"; export JOURNAL_STREAM=$(stat -c %d:%i \"$0\"); exec \"$@\"",
                    false, true},
        // A stream named that is neither: the lines as they have always been.
        JournalCase{"Neither", "exec 2>\"$0\"; export JOURNAL_STREAM=$(stat -c %d:%i /); exec \"$@\"", false, false}),
    [](const testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

// A bind that keeps failing says why in the system's words, once while the reason stays
// the same: in the log after the first failure line and, headless, on standard error.
// The log keeps its failure line for every attempt.
TEST(wireBindRetry, TheReasonIsToldOnceInTheLogAndOnStandardError) {
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  PortHolder holder(port);
  ASSERT_TRUE(holder.Holding());
  const std::string errorsDirectory = MakeScratchDirectory("relmark-wire-errors");
  const std::string errors = errorsDirectory + "/stderr";
  ServerUnderTest server;
  const std::string argument = std::to_string(port);
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {argument}, false, StandardErrorInto(errors)));
  const std::string failureLine = "Unable to open port " + argument + " - trying again in 10 seconds!";
  ASSERT_TRUE(server.process.WaitForLine(failureLine, 5000ms)) << server.Log();
  ASSERT_TRUE(server.process.WaitForLine(failureLine, 14000ms)) << server.Log();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  EXPECT_EQ(ReadFileBytes(errors), "relmark: cannot bind port " + argument + ": Address already in use\n");
  const std::string reasonLine = "Unable to bind port " + argument + ": Address already in use";
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_GE(lines.size(), 3u) << server.Log();
  EXPECT_EQ(lines[0], failureLine);
  EXPECT_EQ(lines[1], reasonLine);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), reasonLine), 1) << server.Log();
  EXPECT_GE(std::count(lines.begin(), lines.end(), failureLine), 2) << server.Log();
  RemoveDirectory(errorsDirectory);
}

// Standard error a pipe that is full and never read: the reason cannot be told, and the
// server thread that tells it goes on to serve once the port is free.
TEST(wireBindRetry, AFullStandardErrorHoldsUpNoServing) {
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  auto holder = std::make_unique<PortHolder>(port);
  ASSERT_TRUE(holder->Holding());
  int ends[2];
  ASSERT_TRUE(MakeFullPipe(ends));
  ServerUnderTest server;
  const std::string argument = std::to_string(port);
  server.process.PassDescriptors({ends[1]});
  ASSERT_NO_FATAL_FAILURE(
      StartServer(server, ReplyAB, {argument}, false, {"/bin/sh", "-c", "exec 2>&3 3>&-; exec \"$@\"", "sh"}));
  close(ends[1]);
  ASSERT_TRUE(server.process.WaitForLine("Unable to bind port " + argument + ": ", 5000ms)) << server.Log();
  holder.reset();
  ASSERT_TRUE(server.process.WaitForLine(ActivePrefix, 14000ms)) << server.Log();
  ASSERT_EQ(server.process.WaitForListeningPort(3000ms), port);
  EXPECT_EQ(Ask(port, "r\n").bytes, "r" + AnswerTailAB);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  close(ends[0]);
}

// ---------------------------------------------------------------------------------------
// Clients that misbehave: each is dropped without holding the server, and the client
// after it is answered in full.

enum class Misbehaviour { ConnectAndClose, HalfCloseWithoutSending, ResetAtOnce, ResetDuringPause, SendThenClose };

struct MisbehaviourCase {
  const char* name;
  Misbehaviour kind;
  const char* events;          // log events of both connections ('R' request line, 'S' sent)
  const char* eventsIfRaced;   // also allowed: a reset can beat the accept
};
void PrintTo(const MisbehaviourCase& c, std::ostream* os) { *os << c.name; }

class wireRobustness : public testing::TestWithParam<MisbehaviourCase> {};

TEST_P(wireRobustness, NextClientIsStillAnswered) {
  const MisbehaviourCase& c = GetParam();
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  {
    TcpClient bad;
    ASSERT_TRUE(bad.Connect(server.port));
    switch (c.kind) {
      case Misbehaviour::ConnectAndClose:
        bad.Close();
        break;
      case Misbehaviour::HalfCloseWithoutSending: {
        ASSERT_TRUE(bad.HalfClose());
        Received got = bad.ReadUntilClosed(3000ms);
        EXPECT_TRUE(got.closed);
        EXPECT_EQ(got.bytes, "") << "something was sent for an empty request";
        break;
      }
      case Misbehaviour::ResetAtOnce:
        bad.Reset();
        break;
      case Misbehaviour::ResetDuringPause:
        ASSERT_TRUE(server.process.WaitForLine(RequestPrefix, 2000ms));
        bad.Reset();
        break;
      case Misbehaviour::SendThenClose:
        ASSERT_TRUE(bad.Send("xyz\r\n"));
        bad.Close();
        break;
    }
  }
  Received next = Ask(server.port, "next\r\n");
  EXPECT_EQ(next.bytes, "next" + AnswerTailAB);
  // Well inside the 5 s receive time-out: the bad client did not hold the server.
  EXPECT_LT(ConnectToFirstByteMs(next), 2000.0);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::string events = ConnectionEvents(server.process);
  EXPECT_TRUE(events == c.events || events == c.eventsIfRaced) << "events " << events << "; log:\n" << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, wireRobustness,
    testing::Values(MisbehaviourCase{"ConnectAndClose", Misbehaviour::ConnectAndClose, "RRS", "RRS"},
                    MisbehaviourCase{"HalfCloseWithoutSending", Misbehaviour::HalfCloseWithoutSending, "RRS", "RRS"},
                    MisbehaviourCase{"ResetAtOnce", Misbehaviour::ResetAtOnce, "RRS", "RS"},
                    MisbehaviourCase{"ResetDuringPause", Misbehaviour::ResetDuringPause, "RRS", "RRS"},
                    // What arrived before the close is still answered, into a closed socket.
                    MisbehaviourCase{"SendThenClose", Misbehaviour::SendThenClose, "RSRS", "RSRS"}),
    [](const testing::TestParamInfo<MisbehaviourCase>& info) { return std::string(info.param.name); });

TEST(wireRobustness, SilentClientIsClosedAfterTimeOutAndTheNextIsAnswered) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  TcpClient silent, next;
  ASSERT_TRUE(silent.Connect(server.port));
  ASSERT_TRUE(server.process.WaitForLine(RequestPrefix, 2000ms));
  ASSERT_TRUE(next.Connect(server.port));
  ASSERT_TRUE(next.Send("n\r\n"));

  Received quiet = silent.ReadUntilClosed(9000ms);
  ASSERT_TRUE(quiet.closed) << "the silent client was not closed";
  EXPECT_EQ(quiet.bytes, "");
  const double heldMs = MsBetween(quiet.connectStartedAt, *quiet.closedAt);
  EXPECT_GE(heldMs, 5000.0 + RequestPauseMs - 100.0);
  EXPECT_LE(heldMs, 7500.0);

  Received answer = next.ReadUntilClosed(4000ms);
  EXPECT_EQ(answer.bytes, "n" + AnswerTailAB);
  ASSERT_TRUE(answer.firstByteAt);
  EXPECT_GE(MsBetween(*quiet.closedAt, *answer.firstByteAt), 150.0) << "served while the silent one was held";
}

// Sets the soft limit of descriptors of `pid`, a server that has given up root, from a
// child that runs as the same user (a changed limit needs no privilege then).
bool SetDescriptorLimit(pid_t pid, rlim_t soft) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    rlimit limit{};
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) _exit(3);
    limit.rlim_cur = soft;
    _exit(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0 ? 0 : 4);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Accepts that fail for a lasting reason (no descriptor left): one line when the failure
// begins, not one per try, and the clients waiting are served once it ends.
TEST(wireRobustness, AcceptsFailingForWantOfDescriptorsAreLoggedOnce) {
  const std::string errors = MakeScratchDirectory("relmark-wire-errors") + "/stderr";
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {}, true, StandardErrorInto(errors)));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);  // the server's, inherited from here
  // Standard input, output and error are open: no descriptor more can be had.
  ASSERT_TRUE(SetDescriptorLimit(server.process.Pid(), 3));
  TcpClient first, second;
  ASSERT_TRUE(first.Connect(server.port));
  ASSERT_TRUE(second.Connect(server.port));
  ASSERT_TRUE(first.Send("one\r\n"));
  ASSERT_TRUE(second.Send("two\r\n"));
  std::optional<OutputLine> failure = server.process.WaitForLine("Unable to accept", 3000ms);
  ASSERT_TRUE(failure) << server.Log();
  EXPECT_EQ(failure->text, "Unable to accept a connection: Too many open files");
  // Tries go on every 100 ms meanwhile; the CPU they take shows they are tries, not a spin.
  const long ticks = server.process.CpuTicks();
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(server.process.CpuTicks() - ticks, 20);
  ASSERT_TRUE(SetDescriptorLimit(server.process.Pid(), saved.rlim_cur));
  EXPECT_EQ(first.ReadUntilClosed(4000ms).bytes, "one" + AnswerTailAB);
  EXPECT_EQ(second.ReadUntilClosed(4000ms).bytes, "two" + AnswerTailAB);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  int failureLines = 0;
  for (const std::string& line : server.LogLines()) failureLines += line.rfind("Unable to accept", 0) == 0;
  EXPECT_EQ(failureLines, 1) << server.Log();
  // Headless, standard error hears it once as well.
  EXPECT_EQ(ReadFileBytes(errors), "relmark: cannot accept a connection: Too many open files\n");
}

// Fifty connections of every kind leave no descriptor and no thread behind.
TEST(wireRobustness, NoDescriptorIsLeftAfterFiftyConnections) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  // The first connection lets the resolver set up whatever it keeps.
  ASSERT_EQ(Ask(server.port, "w\n").bytes, "w" + AnswerTailAB);
  ASSERT_TRUE(server.process.WaitForLine(SendingLine, 2000ms));
  // Counted once that connection is closed: its orderly close may still be draining.
  for (Clock::time_point deadline = Clock::now() + 2000ms;
       server.process.CountConnections() != 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.process.CountConnections(), 0);
  const int descriptors = server.process.CountOpenDescriptors();
  const int threads = server.process.ReadStatus().threads;
  ASSERT_GT(descriptors, 0);

  for (int i = 0; i < 50; ++i) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(server.port)) << "connection " << i;
    // Waiting for the request line keeps the listen queue short whatever the client does.
    ASSERT_TRUE(server.process.WaitForLine(RequestPrefix, 3000ms)) << "connection " << i;
    switch (i % 5) {
      case 0:
        client.Send("x\r\n");
        EXPECT_EQ(client.ReadUntilClosed(3000ms).bytes, "x" + AnswerTailAB);
        break;
      case 1:
        client.Close();
        break;
      case 2:
        client.HalfClose();
        client.ReadUntilClosed(3000ms);
        break;
      case 3:
        client.Reset();
        break;
      case 4:
        client.Send("x\r\n");
        client.Close();
        break;
    }
  }
  ASSERT_EQ(Ask(server.port, "last\n").bytes, "last" + AnswerTailAB);
  // The server closed its side before the client saw the end; allow the count a moment all the same.
  int now = -1;
  for (Clock::time_point deadline = Clock::now() + 2000ms; Clock::now() < deadline;
       std::this_thread::sleep_for(10ms))
    if ((now = server.process.CountOpenDescriptors()) == descriptors) break;
  EXPECT_EQ(now, descriptors);
  EXPECT_EQ(server.process.ReadStatus().threads, threads);
}

// Once its last client is gone, an idle server sleeps until the next one: no deadline of
// that connection (its drain's, half a second on) wakes it. In both ways of serving.
TEST(wireRobustness, AnIdleServerWakesForNothing) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--parallel", "0"}}) {
    SCOPED_TRACE(arguments.empty() ? "one at a time" : "--parallel");
    ServerUnderTest server;
    ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, arguments));
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(Ask(server.port, "w\n").bytes, "w" + AnswerTailAB);
    const std::optional<OutputLine> request = server.process.WaitForLine(RequestPrefix, 5000ms);
    ASSERT_TRUE(request);
    // A lookup given up at its bound goes on inside the resolver, whose thread wakes later.
    if (MsBetween(asked, request->arrival) > 2500)
      GTEST_SKIP() << "the resolver took its bound over 127.0.0.1 here: a worker still in it may wake";
    ASSERT_TRUE(server.process.WaitForLine(SendingLine, 2000ms));
    // Settled: the server's side closed and no thread woke over 100 ms.
    long settled = -1;
    for (Clock::time_point deadline = Clock::now() + 3000ms; Clock::now() < deadline;) {
      const long before = VoluntarySwitchesOf(server.process.Pid());
      std::this_thread::sleep_for(100ms);
      if (server.process.CountConnections() == 0 && VoluntarySwitchesOf(server.process.Pid()) == before) {
        settled = before;
        break;
      }
    }
    ASSERT_GE(settled, 0) << "the server never settled";
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(VoluntarySwitchesOf(server.process.Pid()), settled) << "a thread of the idle server woke";
  }
}

// ---------------------------------------------------------------------------------------
// The orderly stop on SIGTERM.

TEST(wireShutdown, IdleServerWritesBothClosingLinesAndExitsWithZero) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  const Clock::time_point signalled = Clock::now();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  std::vector<std::string> after;
  for (std::optional<OutputLine> line; (line = server.process.NextLine(0ms));) after.push_back(line->text);
  EXPECT_EQ(after, (std::vector<std::string>{ClosingLine, EndedLine, ""}));
  EXPECT_LT(MsBetween(signalled, Clock::now()), 3000.0);
}

TEST(wireShutdown, WaitsForTheAnswerInProgress) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  TcpClient client;
  ASSERT_TRUE(client.Connect(server.port));
  ASSERT_TRUE(client.Send("late\r\n"));
  ASSERT_TRUE(server.process.WaitForLine(RequestPrefix, 2000ms));
  ASSERT_TRUE(server.process.SendSignal(SIGTERM));
  EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, "late" + AnswerTailAB);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::string log = server.Log();
  const size_t sending = log.find(SendingLine);
  ASSERT_NE(sending, std::string::npos) << log;
  EXPECT_GT(log.find(EndedLine), sending) << log;
}

// A started server with `client` connected and logged, then SIGTERM; when it was sent.
void StopDuringConnection(ServerUnderTest& server, TcpClient& client, Clock::time_point& signalled) {
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  ASSERT_TRUE(client.Connect(server.port));
  ASSERT_TRUE(server.process.WaitForLine(RequestPrefix, 2000ms));
  signalled = Clock::now();
  ASSERT_TRUE(server.process.SendSignal(SIGTERM));
}

TEST(wireShutdown, SilentClientHoldsTheStopNoLongerThanItsBound) {
  ServerUnderTest server;
  TcpClient silent;
  Clock::time_point signalled;
  ASSERT_NO_FATAL_FAILURE(StopDuringConnection(server, silent, signalled));

  std::optional<OutputLine> closing = server.process.WaitForLine(ClosingLine, 2000ms);
  ASSERT_TRUE(closing) << server.Log();
  EXPECT_LT(MsBetween(signalled, closing->arrival), 1500.0) << "the closing line must come at once";
  std::optional<OutputLine> ended = server.process.WaitForLine(EndedLine, 9000ms);
  ASSERT_TRUE(ended) << server.Log();
  const double heldMs = MsBetween(closing->arrival, ended->arrival);
  EXPECT_GE(heldMs, 3500.0) << "the stop did not wait for the connection in progress";
  EXPECT_LE(heldMs, 5000.0 + 1500.0);
  std::optional<int> status = server.process.WaitForExit(3000ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// Four clients that send nothing, the last of them in progress, ahead of one whose request
// has arrived, then the stop: that request is answered, and the silent ones queued behind
// the first are closed at their turn without taking the receive time-out each.
TEST(wireShutdown, ARequestQueuedBehindSilentClientsIsAnswered) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  TcpClient silent[4], last;
  ASSERT_TRUE(silent[0].Connect(server.port));
  ASSERT_TRUE(server.process.WaitForLine(RequestPrefix, 2000ms));  // in its receive wait
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(silent[i].Connect(server.port));
  ASSERT_TRUE(last.Connect(server.port));
  ASSERT_TRUE(last.Send("fifth\r\n"));
  const Clock::time_point signalled = Clock::now();
  ASSERT_TRUE(server.process.SendSignal(SIGTERM));

  Received got = last.ReadUntilClosed(30000ms);
  EXPECT_EQ(got.bytes, "fifth" + AnswerTailAB);
  EXPECT_FALSE(got.reset);
  std::optional<int> status = server.process.WaitForExit(30000ms);
  ASSERT_TRUE(status) << server.Log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  // The one in progress takes its time-out; the others hardly any time.
  EXPECT_LE(MsBetween(signalled, Clock::now()), 5000.0 + RequestPauseMs + 3000.0) << server.Log();
  for (TcpClient& client : silent) {
    Received quiet = client.ReadUntilClosed(1000ms);
    EXPECT_TRUE(quiet.closed && !quiet.reset && quiet.bytes.empty());
  }
  EXPECT_EQ(ConnectionEvents(server.process), "RRRRRS") << server.Log();
}

// The 10 s wait between bind attempts does not hold up the stop.
TEST(wireShutdown, StopsAtOnceWhileRetryingThePort) {
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  PortHolder holder(port);
  ASSERT_TRUE(holder.Holding());
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {std::to_string(port)}, false));
  ASSERT_TRUE(server.process.WaitForLine("Unable to open port ", 5000ms)) << server.Log();
  const Clock::time_point signalled = Clock::now();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  EXPECT_LT(MsBetween(signalled, Clock::now()), 3000.0);
  EXPECT_TRUE(server.process.WaitForLine(EndedLine, 0ms)) << server.Log();
}

// A client every 150 ms, and the stop in the middle: each client is either answered in
// full or refused at its connect; none is connected and then cut off.
TEST(wireShutdown, UnderSteadyLoadEveryClientIsAnsweredOrRefusedAtConnect) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB));
  // Few enough before the stop that the listen queue never overflows (a full queue
  // drops the handshake's last packet, which no server can make good); after it, the
  // load goes on for longer than a stop may take.
  constexpr int Clients = 50;
  constexpr int StopBeforeClient = 10;
  struct Outcome {
    bool connected = false;
    Received got;
  };
  std::vector<Outcome> outcomes(Clients);
  std::vector<std::thread> clients;
  bool signalled = false;
  for (int i = 0; i < Clients; ++i) {
    // Between two connects: a handshake still under way at the very moment the listening socket
    // shuts (microseconds on loopback) is reset, and no server can tell it from none.
    if (i == StopBeforeClient) {
      std::this_thread::sleep_for(75ms);
      signalled = server.process.SendSignal(SIGTERM);
      std::this_thread::sleep_for(75ms);
    }
    clients.emplace_back([&outcomes, i, port = server.port] {
      TcpClient client;
      Outcome& outcome = outcomes[static_cast<size_t>(i)];
      outcome.connected = client.Connect(port, 3000ms);
      if (!outcome.connected) return;
      client.Send("c" + std::to_string(i) + "\r\n");
      outcome.got = client.ReadUntilClosed(25000ms);
    });
    std::this_thread::sleep_for(150ms);
  }
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(signalled);
  std::optional<int> status = server.process.WaitForExit(8000ms);
  ASSERT_TRUE(status) << "no exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

  int answered = 0, refused = 0;
  for (int i = 0; i < Clients; ++i) {
    const Outcome& outcome = outcomes[static_cast<size_t>(i)];
    if (!outcome.connected) {
      ++refused;
      continue;
    }
    EXPECT_EQ(outcome.got.bytes, "c" + std::to_string(i) + AnswerTailAB) << "client " << i;
    EXPECT_FALSE(outcome.got.reset) << "client " << i;
    answered += outcome.got.bytes == "c" + std::to_string(i) + AnswerTailAB;
  }
  EXPECT_GE(answered, StopBeforeClient / 2) << "refused " << refused << "; log:\n" << server.Log();
  std::cout << "answered " << answered << ", refused " << refused << " of " << Clients << "\n";
  EXPECT_GE(refused, 1) << "no client came after the listening socket was shut";
}

// The connection in progress is finished by the server's own rules: its request may
// come until the receive time-out, longer than 5 s after the stop.
TEST(wireShutdown, RequestArrivingOverFiveSecondsAfterTheStopIsAnswered) {
  ServerUnderTest server;
  TcpClient client;
  Clock::time_point signalled;
  ASSERT_NO_FATAL_FAILURE(StopDuringConnection(server, client, signalled));
  // The receive time-out is 5 s after the 200 ms pause; the line came before the pause.
  std::this_thread::sleep_until(signalled + 5080ms);
  ASSERT_TRUE(client.Send("late\r\n"));
  Received got = client.ReadUntilClosed(4000ms);
  EXPECT_EQ(got.bytes, "late" + AnswerTailAB);
  EXPECT_FALSE(got.reset);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::string log = server.Log();
  ASSERT_NE(log.find(SendingLine), std::string::npos) << log;
  EXPECT_GT(log.find(EndedLine), log.find(SendingLine)) << log;
}

// Two name servers that take queries and answer none, on 127.0.0.90:53 and 127.0.0.91:53.
// With "timeout:5 attempts:2" the system resolver asks for 20 s before it gives up.
struct SilentNameServers {
  int sockets[2] = {-1, -1};
  std::string skipReason;

  SilentNameServers() {
    const char* addresses[] = {"127.0.0.90", "127.0.0.91"};
    for (int i = 0; i < 2; ++i) {
      sockets[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in dns{};
      dns.sin_family = AF_INET;
      dns.sin_port = htons(53);
      inet_pton(AF_INET, addresses[i], &dns.sin_addr);
      if (sockets[i] < 0 || bind(sockets[i], reinterpret_cast<sockaddr*>(&dns), sizeof dns) != 0)
        skipReason = std::string(addresses[i]) + ":53 is taken";
    }
  }
  ~SilentNameServers() {
    for (int socket : sockets)
      if (socket >= 0) close(socket);
  }
  // Whether a query has reached the first of them within `timeout`.
  bool Queried(Milliseconds timeout) const {
    pollfd query{sockets[0], POLLIN, 0};
    return poll(&query, 1, static_cast<int>(timeout.count())) == 1;
  }
};

// The server in a mount namespace of its own whose resolver asks the silent name servers
// for every name (no hosts file entry is looked for first); on a free port, listening,
// with `options` before the port.
void StartWithSilentNameServers(ServerUnderTest& server, const std::vector<std::string>& options = {}) {
  server.directory = MakeScratchDirectory("relmark-wire");
  const std::string program = server.directory + "/relmark";
  const std::string resolverFile = server.directory + "/resolv.conf";
  const std::string switchFile = server.directory + "/nsswitch.conf";
  ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program));
  ASSERT_TRUE(WriteFileBytes(server.directory + "/msgfile.txt", ReplyAB));
  ASSERT_TRUE(WriteFileBytes(resolverFile,
                             "nameserver 127.0.0.90\nnameserver 127.0.0.91\noptions timeout:5 attempts:2\n"));
  ASSERT_TRUE(WriteFileBytes(switchFile, "passwd: files\ngroup: files\nhosts: dns\n"));
  const uint16_t port = FreeTcpPort();
  server.argument = std::to_string(port);
  std::vector<std::string> command = {
      "--mount", "--propagation", "private", "/bin/sh", "-c",
      "mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" /etc/nsswitch.conf && program=\"$2\" && shift 2 && exec \"$program\" \"$@\"",
      resolverFile, switchFile, program};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(server.argument);
  ASSERT_TRUE(server.process.Start("/usr/bin/unshare", command, server.directory));
  ASSERT_TRUE(server.process.WaitForLine(ActivePrefix, 5000ms)) << server.Log();
  ASSERT_EQ(server.process.WaitForListeningPort(5000ms), port);
  server.port = port;
}

// What a slow lookup may cost the connection: the lookup's bound of 3 s, then the pause,
// with room for a busy machine.
constexpr double LookupBoundMs = 3000.0;
constexpr double SlowAnswerLimitMs = LookupBoundMs + RequestPauseMs + 1500.0;

class wirePeerLookup : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount over /etc/resolv.conf in a namespace of its own";
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
    if (!nameServers.skipReason.empty()) GTEST_SKIP() << nameServers.skipReason;
  }
  SilentNameServers nameServers;
};

// Clients in a row from an address without a name: each is held by the lookup's bound,
// not by the resolver's 20 s, and logged by its address alone; they share the one lookup
// still in the resolver instead of each starting one. The lookups left running are few
// and fixed: once every one of them is taken by other addresses, a lookup fails at once.
TEST_F(wirePeerLookup, SilentNameServersHoldEachConnectionOnlyForTheBound) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartWithSilentNameServers(server));
  const int threadsBefore = server.process.ReadStatus().threads;
  // Three from one address, then one from each of three others.
  const char* from[] = {"127.0.0.78", "127.0.0.78", "127.0.0.78", "127.0.0.79", "127.0.0.80", "127.0.0.81"};
  std::vector<double> answeredAfterMs;
  for (size_t i = 0; i < std::size(from); ++i) {
    SCOPED_TRACE("client " + std::to_string(i) + " from " + from[i]);
    TcpClient client;
    ASSERT_TRUE(client.Connect(server.port, 5000ms, from[i]));
    ASSERT_TRUE(client.Send("slow\r\n"));
    Received got = client.ReadUntilClosed(30000ms);
    EXPECT_EQ(got.bytes, "slow" + AnswerTailAB);
    EXPECT_FALSE(got.reset);
    answeredAfterMs.push_back(ConnectToFirstByteMs(got));
    EXPECT_LE(answeredAfterMs.back(), SlowAnswerLimitMs) << "the lookup held the connection past its bound";
    // Each of the first five waited for a lookup: its own, or the one still under way.
    if (i < 5) {
      EXPECT_GE(answeredAfterMs.back(), LookupBoundMs - 100.0);
    }
    if (i == 2) {
      EXPECT_LE(server.process.ReadStatus().threads, threadsBefore + 1) << "a second lookup for one address";
    }
  }
  // The first lookup did reach the name servers.
  EXPECT_TRUE(nameServers.Queried(0ms));
  // Three lookups still running in the resolver, and no more: the last failed at once.
  EXPECT_LE(server.process.ReadStatus().threads, threadsBefore + 3);
  EXPECT_LT(answeredAfterMs.back(), 1500.0) << "a lookup began although every worker was busy";
  int requestLines = 0;
  for (const std::string& line : server.LogLines())
    if (line.rfind(RequestPrefix, 0) == 0) {
      EXPECT_EQ(line, RequestPrefix + from[requestLines]);
      ++requestLines;
    }
  EXPECT_EQ(requestLines, static_cast<int>(std::size(from))) << server.Log();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// Served in parallel, clients from more addresses than there are lookups, and two from
// one address, all at once: each is answered after its pause, whoever is looked up
// meanwhile, and logged by its address alone once its own bound has passed, the
// request line before the answer's.
TEST_F(wirePeerLookup, InParallelNoConnectionWaitsPastItsOwnBound) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartWithSilentNameServers(server, {"--parallel"}));
  const char* from[] = {"127.0.0.78", "127.0.0.79", "127.0.0.80", "127.0.0.81", "127.0.0.78"};
  std::vector<Received> got(std::size(from));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < std::size(from); ++i)
    clients.emplace_back([&, i] {
      TcpClient client;
      if (!client.Connect(server.port, 5000ms, from[i]) || !client.Send("slow\r\n")) return;
      got[i] = client.ReadUntilClosed(20000ms);
    });
  for (std::thread& client : clients) client.join();
  for (size_t i = 0; i < std::size(from); ++i) {
    SCOPED_TRACE(std::string("client from ") + from[i]);
    EXPECT_EQ(got[i].bytes, "slow" + AnswerTailAB);
    EXPECT_LE(ConnectToFirstByteMs(got[i]), RequestPauseMs + 1000.0) << "the answer waited for the name";
  }
  std::vector<std::string> lines;
  for (int wait = 0; wait < 1000; ++wait) {
    lines = server.LogLines();
    if (std::count(lines.begin(), lines.end(), SendingLine) == 5) break;
    std::this_thread::sleep_for(10ms);
  }
  int requestLines = 0, sendingLines = 0;
  for (const std::string& line : lines) {
    if (line == SendingLine) {
      EXPECT_LT(sendingLines++, requestLines) << "an answer's line before its request line";
    }
    if (line.rfind(RequestPrefix, 0) != 0) continue;
    ++requestLines;
    EXPECT_EQ(line.find('['), std::string::npos) << line;
  }
  EXPECT_EQ(requestLines, 5) << server.Log();
  EXPECT_EQ(sendingLines, 5) << server.Log();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// A stop that comes while the lookup runs: the request, sent at once, is still answered,
// once the lookup's bound is over, and the program ends in order.
TEST_F(wirePeerLookup, AStopDuringASlowLookupStillEndsInTheAnswer) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(StartWithSilentNameServers(server));
  TcpClient client;
  ASSERT_TRUE(client.Connect(server.port, 5000ms, "127.0.0.78"));
  ASSERT_TRUE(client.Send("slow\r\n"));
  ASSERT_TRUE(nameServers.Queried(5000ms)) << "the lookup never reached the name server";
  const Clock::time_point signalled = Clock::now();
  ASSERT_TRUE(server.process.SendSignal(SIGTERM));

  Received got = client.ReadUntilClosed(20000ms);
  EXPECT_EQ(got.bytes, "slow" + AnswerTailAB);
  EXPECT_FALSE(got.reset);
  std::optional<OutputLine> request = server.process.WaitForLine(RequestPrefix, 0ms);
  ASSERT_TRUE(request) << server.Log();
  EXPECT_EQ(request->text, RequestPrefix + "127.0.0.78");
  EXPECT_LE(MsBetween(signalled, request->arrival), LookupBoundMs + 1500.0);
  std::optional<int> status = server.process.WaitForExit(8000ms);
  ASSERT_TRUE(status) << server.Log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(server.process.WaitForLine(EndedLine, 2000ms)) << server.Log();
}

// ---------------------------------------------------------------------------------------
// Headless output: plain UTF-8 lines, every byte as its glyph, never a control sequence.

TEST(wireHeadless, OutputHoldsNoEscapeAndShowsControlBytesAsGlyphs) {
  ServerUnderTest server;
  // Not a number: the platform chooses the port, and the argument is quoted as typed.
  ASSERT_NO_FATAL_FAILURE(StartServer(server, ReplyAB, {"4113\x1b[31m"}));
  EXPECT_EQ(server.activeLine, ActivePrefix + "4113\u2190[31m]");
  EXPECT_NE(server.port, 4113);
  EXPECT_EQ(Ask(server.port, "\x1b[2J\r\n").bytes, "\x1b[2J" + AnswerTailAB);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::string output = server.process.Output();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << "lines end in LF alone";
}

}  // namespace
