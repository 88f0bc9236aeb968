// The real program, headless, in the process settings a careless operator or a hostile
// start gives it: root that cannot be given up, standard descriptors closed, and output
// that nobody reads. Started through a shell or setpriv that exec the program, so that
// the process watched is the program itself.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/machine_probes.h"
#include "support/program_process.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;


// A copy of the program beside a msgfile.txt of "A", "B"; removed with the object.
struct ProgramCopy {
  std::string directory = MakeScratchDirectory("relmark-process");
  std::string program = directory + "/relmark";
  bool ready = !directory.empty() && CopyExecutable(RELMARK_BINARY, program) &&
               WriteFileBytes(directory + "/msgfile.txt", "A\r\nB\r\n");
  ~ProgramCopy() { RemoveDirectory(directory); }
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The "Uid:", "Gid:" and capability set lines of every task (thread) of `pid`.
std::vector<std::string> TaskIdentities(pid_t pid) {
  std::vector<std::string> identities;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* entries = opendir(tasks.c_str());
  if (!entries) return identities;
  while (dirent* entry = readdir(entries)) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream status(ReadWholeFile(tasks + "/" + entry->d_name + "/status"));
    std::string identity, line;
    while (std::getline(status, line))
      for (const char* field : {"Uid:", "Gid:", "CapPrm:", "CapEff:", "CapAmb:"})
        if (line.rfind(field, 0) == 0) identity += line + " ";
    identities.push_back(identity);
  }
  closedir(entries);
  return identities;
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// ---------------------------------------------------------------------------------------
// Root that cannot be given up: not served, a line in the log and the reason on
// standard error, a failure exit code. Given up: every thread runs as nobody with no
// capability, whatever mix of root ids and capabilities the program was started with.

struct RootCase {
  const char* name;
  std::vector<std::string> setpriv;  // setpriv's options before the program; empty: none
  const char* failedCall;            // in the reason on standard error; nullptr: it serves
  std::vector<int> gone = {};        // the capabilities the options take from the program
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class wireRoot : public testing::TestWithParam<RootCase> {};

TEST_P(wireRoot, IsGivenUpByEveryThreadOrNothingIsServed) {
  const RootCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  if (!c.gone.empty())
    if (std::string why = CapabilitiesKeptBySetpriv(c.setpriv, c.gone); !why.empty()) GTEST_SKIP() << why;
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready);
  // Open to every user: a program started without root's effective rights reads it too.
  ASSERT_EQ(chmod(copy.directory.c_str(), 0755), 0);
  const std::string errors = copy.directory + "/stderr";
  const uint16_t port = FreeTcpPort();
  std::vector<std::string> words{"-c", "exec 2>\"$0\"; exec \"$@\"", errors};
  if (!c.setpriv.empty()) {
    words.push_back("/usr/bin/setpriv");
    words.insert(words.end(), c.setpriv.begin(), c.setpriv.end());
  }
  words.insert(words.end(), {copy.program, std::to_string(port)});
  ProgramProcess process;
  ASSERT_TRUE(process.Start("/bin/sh", words, copy.directory));

  if (c.failedCall == nullptr) {
    ASSERT_TRUE(process.WaitForLine(ActivePrefix, 5000ms));
    ASSERT_EQ(process.WaitForListeningPort(5000ms), port);
    const std::vector<std::string> identities = TaskIdentities(process.Pid());
    // The log's writer has a thread of its own only once a line could not go at once:
    // always where its pipe could not be opened again without blocking (started without
    // root's effective rights).
    EXPECT_TRUE(identities.size() == 3u || identities.size() == 4u)
        << identities.size() << " threads: main, server, stop-signal watcher and perhaps the log's writer";
    for (const std::string& identity : identities)
      EXPECT_EQ(identity,
                "Uid:\t65534\t65534\t65534\t65534 Gid:\t65534\t65534\t65534\t65534 CapPrm:\t0000000000000000 "
                "CapEff:\t0000000000000000 CapAmb:\t0000000000000000 ");
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send("r\n");
    EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, "r" + AnswerTailAB);
    process.SendSignal(SIGTERM);
    std::optional<int> status = process.WaitForExit(8000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(Describe(*status), "exit 0");
    return;
  }
  std::optional<int> status = process.WaitForExit(5000ms);
  ASSERT_TRUE(status) << "still running, as uid " << TaskIdentities(process.Pid()).front();
  EXPECT_EQ(Describe(*status), "exit 1");
  ASSERT_TRUE(process.WaitForOutputEnd(2000ms));
  EXPECT_EQ(process.Output(), "Unable to give up root - Relmark ended!\n");
  EXPECT_EQ(ReadWholeFile(errors),
            "relmark: cannot give up root: " + std::string(c.failedCall) + ": Operation not permitted\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, wireRoot,
                         testing::Values(
                             RootCase{"GivenUp", {}, nullptr},
                             // Root kept as the real id, with every capability permitted.
                             RootCase{"RealIdRoot", {"--ruid=0", "--euid=65534", "--clear-groups"}, nullptr},
                             // Every capability kept through the change of user.
                             RootCase{"NoSetuidFixup", {"--securebits", "+no_setuid_fixup"}, nullptr},
                             // Never root, one capability held as an ambient one (as a unit grants it).
                             RootCase{"AmbientCapability",
                                      {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps",
                                       "+net_bind_service", "--ambient-caps", "+net_bind_service"},
                                      nullptr},
                             // The inheritable and ambient sets cleared too: where they hold
                             // the capabilities (as systemd-nspawn gives root), the program
                             // would inherit them whatever its bounding set.
                             RootCase{"NeitherUserNorGroup",
                                      {"--inh-caps", "-all", "--ambient-caps", "-all", "--bounding-set", "-setuid,-setgid"},
                                      "setgroups",
                                      {CAP_SETUID, CAP_SETGID}},
                             // setgroups and setresgid would succeed: half dropped.
                             RootCase{"OnlyTheUserDenied",
                                      {"--inh-caps", "-all", "--ambient-caps", "-all", "--bounding-set", "-setuid"},
                                      "setresuid",
                                      {CAP_SETUID}}),
                         [](const testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A port below 1024 held at start is taken once freed: until every family listens one
// thread, and only one, keeps CAP_NET_BIND_SERVICE and nothing else, as nobody; then it
// is gone and every thread is as a start on a free port leaves it.

// A port below 1024 that nothing listens on, for either family.
uint16_t FreeLowPort() {
  for (uint16_t port = 1000; port > 900; --port) {
    PortHolder ipv4(port);
    PortHolder ipv6(port, HoldFamily::IPv6Only);
    if (ipv4.Holding() && ipv6.Holding()) return port;
  }
  return 0;
}

struct HeldAtStartCase {
  const char* name;
  std::vector<std::string> setpriv;  // empty: started as root itself
  bool ipv4Held;                     // IPv6 is held in every case
};
void PrintTo(const HeldAtStartCase& c, std::ostream* os) { *os << c.name; }

class wireLowPortHeldAtStart : public testing::TestWithParam<HeldAtStartCase> {};

TEST_P(wireLowPortHeldAtStart, IsTakenOnceFreedWithOneThreadKeepingTheBindCapabilityAlone) {
  const HeldAtStartCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (!c.setpriv.empty() && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  if (!HostHasIPv6()) GTEST_SKIP() << "no IPv6 on this host";
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready);
  ASSERT_EQ(chmod(copy.directory.c_str(), 0755), 0);
  const uint16_t port = FreeLowPort();
  ASSERT_NE(port, 0) << "no free port below 1024";
  std::optional<PortHolder> ipv4;
  if (c.ipv4Held) ipv4.emplace(port);
  PortHolder ipv6(port, HoldFamily::IPv6Only);
  ASSERT_TRUE(ipv6.Holding() && (!ipv4 || ipv4->Holding()));
  std::vector<std::string> words;
  if (!c.setpriv.empty()) words = c.setpriv;
  words.push_back(copy.program);
  words.push_back(std::to_string(port));
  ProgramProcess process;
  ASSERT_TRUE(process.Start(c.setpriv.empty() ? copy.program : "/usr/bin/setpriv",
                            c.setpriv.empty() ? std::vector<std::string>{words.back()} : words, copy.directory));
  ASSERT_TRUE(process.WaitForLine("Unable to open port " + std::to_string(port), 5000ms));

  const std::string nobody = "Uid:\t65534\t65534\t65534\t65534 Gid:\t65534\t65534\t65534\t65534 ";
  const std::string none = "CapPrm:\t0000000000000000 CapEff:\t0000000000000000 CapAmb:\t0000000000000000 ";
  const std::string bind = "CapPrm:\t0000000000000400 CapEff:\t0000000000000400 CapAmb:\t0000000000000000 ";
  std::vector<std::string> identities = TaskIdentities(process.Pid());
  EXPECT_EQ(std::count(identities.begin(), identities.end(), nobody + bind), 1) << "the binder";
  EXPECT_EQ(std::count(identities.begin(), identities.end(), nobody + none),
            static_cast<std::ptrdiff_t>(identities.size()) - 1);

  // Tried again every 10 s.
  if (ipv4) ipv4->Release();
  ipv6.Release();
  TcpClient overIPv4, overIPv6;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!overIPv6.ConnectIPv6(port, 200ms) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(overIPv6.Connected()) << "IPv6 not taken within 15 s of being freed";
  ASSERT_TRUE(overIPv4.Connect(port));
  overIPv4.Send("r\n");
  overIPv6.Send("s\n");
  EXPECT_EQ(overIPv4.ReadUntilClosed(4000ms).bytes, "r" + AnswerTailAB);
  EXPECT_EQ(overIPv6.ReadUntilClosed(4000ms).bytes, "s" + AnswerTailAB);
  // The lookups' threads have started meanwhile; the binder gives its capability up and
  // ends once both families listen, which may be a moment after the first answers.
  const auto givenUp = [&] {
    identities = TaskIdentities(process.Pid());
    return std::all_of(identities.begin(), identities.end(),
                       [&](const std::string& identity) { return identity == nobody + none; });
  };
  const auto binderDeadline = std::chrono::steady_clock::now() + 5s;
  while (!givenUp() && std::chrono::steady_clock::now() < binderDeadline) std::this_thread::sleep_for(20ms);
  for (const std::string& identity : identities) EXPECT_EQ(identity, nobody + none);
  process.SendSignal(SIGTERM);
  std::optional<int> status = process.WaitForExit(8000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(Describe(*status), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Cases, wireLowPortHeldAtStart,
                         testing::Values(HeldAtStartCase{"RootBothFamiliesHeld", {}, true},
                                         // As relmark.service starts it.
                                         HeldAtStartCase{"AmbientCapabilityIPv6Held",
                                                         {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                          "--inh-caps", "+net_bind_service", "--ambient-caps",
                                                          "+net_bind_service"},
                                                         false}),
                         [](const testing::TestParamInfo<HeldAtStartCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Started as root, the reply file is read only when no other user could have chosen it:
// a file only root may read never reaches a client through a link another user planted.

struct TrustCase {
  const char* name;
  // Lays out msgfile.txt in `directory` (the program's, root's own, mode 0755) for a
  // secret file of root's; what the log then says, or "" when the file is read.
  std::string (*layOut)(const std::string& directory, const std::string& secret);
  std::string expected;  // the answer to "r\n"
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class wireReplyFileAsRoot : public testing::TestWithParam<TrustCase> {};

constexpr uid_t OtherUser = 65534;

TEST_P(wireReplyFileAsRoot, IsReadOnlyWhenNoOtherUserCouldHaveChosenIt) {
  const TrustCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready);
  ASSERT_EQ(chmod(copy.directory.c_str(), 0755), 0);
  ASSERT_EQ(unlink((copy.directory + "/msgfile.txt").c_str()), 0);
  const std::string secret = copy.directory + "/secret";
  ASSERT_TRUE(WriteFileBytes(secret, "root:*:20228:0:::\n"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string line = c.layOut(copy.directory, secret);
  ProgramProcess process;
  ASSERT_TRUE(process.Start(copy.program, {std::to_string(FreeTcpPort())}, copy.directory));
  std::optional<uint16_t> port = process.WaitForListeningPort(5000ms);
  ASSERT_TRUE(port);
  TcpClient client;
  ASSERT_TRUE(client.Connect(*port));
  client.Send("r\n");
  EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, c.expected);
  std::optional<OutputLine> first = process.NextLine(2000ms);
  ASSERT_TRUE(first);
  if (line.empty()) {
    EXPECT_EQ(first->text.rfind(ActivePrefix, 0), 0u) << first->text;
  } else {
    EXPECT_EQ(first->text, "Unable to read msgfile.txt: " + line);
  }
  process.SendSignal(SIGTERM);
  ASSERT_TRUE(process.WaitForExit(8000ms));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, wireReplyFileAsRoot,
    testing::Values(
        TrustCase{"LinkPlantedByAnotherUser",
                  [](const std::string& directory, const std::string& secret) {
                    const std::string link = directory + "/msgfile.txt";
                    EXPECT_EQ(symlink(secret.c_str(), link.c_str()), 0);
                    EXPECT_EQ(lchown(link.c_str(), OtherUser, OtherUser), 0);
                    return link + " belongs to user 65534";
                  },
                  "r\r\n\r\n\r\n\r\n\r\n"},
        TrustCase{"DirectoryOfAnotherUser",
                  [](const std::string& directory, const std::string& secret) {
                    const std::string theirs = directory + "/theirs";
                    EXPECT_EQ(mkdir(theirs.c_str(), 0755), 0);
                    EXPECT_EQ(symlink(secret.c_str(), (theirs + "/msgfile.txt").c_str()), 0);
                    EXPECT_EQ(chown(theirs.c_str(), OtherUser, OtherUser), 0);
                    EXPECT_EQ(symlink("theirs/msgfile.txt", (directory + "/msgfile.txt").c_str()), 0);
                    return theirs + " belongs to user 65534";
                  },
                  "r\r\n\r\n\r\n\r\n\r\n"},
        TrustCase{"FileOthersMayWrite",
                  [](const std::string& directory, const std::string&) {
                    const std::string file = directory + "/msgfile.txt";
                    EXPECT_TRUE(WriteFileBytes(file, "A\r\nB\r\n"));
                    EXPECT_EQ(chmod(file.c_str(), 0666), 0);
                    return file + " may be written by other users";
                  },
                  "r\r\n\r\n\r\n\r\n\r\n"},
        // As the package lays it out: a link of root's to a conffile of root's.
        TrustCase{"RootsLinkToRootsFile",
                  [](const std::string& directory, const std::string&) {
                    EXPECT_EQ(mkdir((directory + "/etc").c_str(), 0755), 0);
                    EXPECT_TRUE(WriteFileBytes(directory + "/etc/msgfile.txt", "A\r\nB\r\n"));
                    EXPECT_EQ(symlink((directory + "/etc/msgfile.txt").c_str(), (directory + "/msgfile.txt").c_str()), 0);
                    return std::string();
                  },
                  "r" + AnswerTailAB}),
    [](const testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// In a sticky directory that every user may write (as /tmp is), another user plants and
// removes msgfile.txt -> the secret in a tight loop: whenever the check meets the link or
// nothing, the file read must be what the check saw, never the secret it went round.
TEST(wireReplyFileRace, ALinkPlantedDuringTheCheckIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready);
  ASSERT_EQ(chmod(copy.directory.c_str(), 0755), 0);
  const std::string shared = copy.directory + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string program = shared + "/relmark";
  ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program));
  const std::string secret = copy.directory + "/secret";
  ASSERT_TRUE(WriteFileBytes(secret, "root:*:20228:0:::\n"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string link = shared + "/msgfile.txt";
  const pid_t planter = fork();
  ASSERT_GE(planter, 0);
  if (planter == 0) {
    if (setresgid(OtherUser, OtherUser, OtherUser) != 0 || setresuid(OtherUser, OtherUser, OtherUser) != 0) _exit(1);
    for (;;) {
      symlink(secret.c_str(), link.c_str());
      unlink(link.c_str());
    }
  }
  struct EndPlanter {
    pid_t pid;
    ~EndPlanter() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } endPlanter{planter};
  int served = 0, refused = 0, secrets = 0;
  constexpr int Starts = 40;
  for (int start = 0; start < Starts; ++start) {
    ProgramProcess process;
    ASSERT_TRUE(process.Start(program, {std::to_string(FreeTcpPort())}, shared));
    std::optional<uint16_t> port = process.WaitForListeningPort(5000ms);
    ASSERT_TRUE(port);
    TcpClient client;
    ASSERT_TRUE(client.Connect(*port));
    client.Send("r\n");
    const std::string answer = client.ReadUntilClosed(4000ms).bytes;
    if (answer.find("root:") != std::string::npos) ++secrets;
    std::optional<OutputLine> first = process.NextLine(2000ms);
    ASSERT_TRUE(first);
    if (first->text.rfind("Unable to read msgfile.txt: ", 0) == 0) ++refused;
    else ++served;
    // The orderly stop is not what is tried here, and takes half a second.
    process.SendSignal(SIGKILL);
    ASSERT_TRUE(process.WaitForExit(8000ms));
  }
  EXPECT_EQ(secrets, 0) << "of " << Starts << " starts (" << refused << " refused the link, " << served
                        << " found no file)";
}

// ---------------------------------------------------------------------------------------
// Started with standard descriptors closed: the numbers are filled before anything is
// opened, so no socket takes descriptor 1 and no log line reaches a client.

struct ClosedCase {
  const char* name;
  const char* redirections;
};
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class wireClosedDescriptors : public testing::TestWithParam<ClosedCase> {};

TEST_P(wireClosedDescriptors, LeaveNoLogInTheAnswer) {
  const ClosedCase& c = GetParam();
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready);
  const uint16_t port = FreeTcpPort();
  ProgramProcess process;
  ASSERT_TRUE(process.Start("/bin/sh", {"-c", "exec \"$0\" \"$1\" " + std::string(c.redirections), copy.program,
                                        std::to_string(port)},
                            copy.directory));
  ASSERT_EQ(process.WaitForListeningPort(5000ms), port);
  for (const char* request : {"first\r\n", "second\r\n"}) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send(request);
    Received got = client.ReadUntilClosed(4000ms);
    EXPECT_EQ(got.bytes, std::string(request, std::string(request).find('\r')) + AnswerTailAB);
  }
  process.SendSignal(SIGTERM);
  std::optional<int> status = process.WaitForExit(8000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(Describe(*status), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Cases, wireClosedDescriptors,
                         testing::Values(ClosedCase{"InputAndOutput", "<&- >&-"}, ClosedCase{"Output", ">&-"},
                                         ClosedCase{"AllThree", "<&- >&- 2>&-"}),
                         [](const testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Started as root with standard output a pipe of root's (mode 0600, which nobody may open
// again) that holds one page and is read only at the end: every line it has room for is
// kept.

TEST(wireOutputPipeOfRoot, KeepsEveryLineThePipeHasRoomFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready);
  ASSERT_EQ(chmod(copy.directory.c_str(), 0755), 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  struct CloseOnExit {
    int descriptor;
    ~CloseOnExit() { close(descriptor); }
  } closeReader{ends[0]};
  ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
  struct stat status {};
  ASSERT_EQ(fstat(ends[1], &status), 0);
  ASSERT_EQ(status.st_mode & 0777, 0600u);
  const uint16_t port = FreeTcpPort();
  ProgramProcess process;
  process.PassDescriptors({ends[1]});
  ASSERT_TRUE(process.Start("/bin/sh", {"-c", "exec \"$0\" \"$1\" >&3 3>&-", copy.program, std::to_string(port)},
                            copy.directory));
  close(ends[1]);
  ASSERT_EQ(process.WaitForListeningPort(5000ms), port);
  constexpr int Clients = 10;  // 23 lines in all, far less than a page
  for (int i = 0; i < Clients; ++i) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send("p\n");
    EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, "p" + AnswerTailAB);
  }
  process.SendSignal(SIGTERM);
  std::optional<int> ended = process.WaitForExit(8000ms);
  ASSERT_TRUE(ended);
  EXPECT_EQ(Describe(*ended), "exit 0");
  std::string output;
  char block[4096];
  for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;) output.append(block, static_cast<size_t>(got));
  size_t requests = 0;
  for (size_t at = output.find("Request from: "); at != std::string::npos; at = output.find("Request from: ", at + 1))
    ++requests;
  EXPECT_EQ(requests, static_cast<size_t>(Clients)) << output;
  EXPECT_EQ(output.rfind(ActivePrefix, 0), 0u) << output;
  EXPECT_NE(output.find("Relmark ended."), std::string::npos) << output;
}

// ---------------------------------------------------------------------------------------
// Output nobody reads: the log's writer blocks in a write, the server goes on, and SIGTERM
// ends the program in order within the stop's bound.

TEST(wireBlockedOutput, StopEndsWithinItsBound) {
  ProgramCopy copy;
  ASSERT_TRUE(copy.ready);
  const std::string fifo = copy.directory + "/output";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, and never read: filled up before the start, the
  // program's first line blocks.
  const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct CloseOnExit {
    int descriptor;
    ~CloseOnExit() { close(descriptor); }
  } closeHeld{held};
  const std::string block(4096, 'x');
  while (write(held, block.data(), block.size()) > 0) {
  }
  const uint16_t port = FreeTcpPort();
  ProgramProcess process;
  ASSERT_TRUE(process.Start("/bin/sh", {"-c", "exec \"$0\" \"$1\" >\"$2\"", copy.program, std::to_string(port), fifo},
                            copy.directory));
  // Listening comes just before the active line, which cannot be written.
  ASSERT_EQ(process.WaitForListeningPort(5000ms), port);
  const Clock::time_point signalled = Clock::now();
  ASSERT_TRUE(process.SendSignal(SIGTERM));
  // The stop's bound is 20 s: the longest connection, and a second for each of its lines.
  std::optional<int> status = process.WaitForExit(24000ms);
  ASSERT_TRUE(status) << "no end after SIGTERM while output is blocked";
  EXPECT_EQ(Describe(*status), "exit 0");
  EXPECT_LE(MsBetween(signalled, Clock::now()), 22000.0);
}

}  // namespace
