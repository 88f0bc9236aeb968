// The real program, headless, with standard output and error appended to files on a file
// system that is frozen, as a snapshot backup freezes it (a hung network mount does the
// same): every write there waits until the thaw. The server answers on all the same, the
// stop closes the port at once, and the process ends soon after the thaw.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/request_bounds.h"
#include "support/log_texts.h"
#include "support/program_process.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

// The command's exit code (-1 when it could not be run) and what it wrote.
int RunCommand(const std::string& command, std::string* said = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string output;
  char block[512];
  for (size_t got; (got = fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, got);
  const int status = pclose(pipe);
  if (said != nullptr) *said = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Whether a connect to the port is refused now.
bool Refused(uint16_t port) {
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  close(client);
  return refused;
}

// An ext4 image mounted through a loop device in a scratch directory, with the program's
// copy beside it (not on it); thawed and unmounted whatever the test's outcome.
class wireFrozenLogFile : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount and freeze a file system";
    for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/sbin/fsfreeze", "/usr/bin/mount", "/usr/bin/umount"})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    directory_ = MakeScratchDirectory("relmark-frozen");
    ASSERT_FALSE(directory_.empty());
    mountPoint_ = directory_ + "/mounted";
    ASSERT_EQ(RunCommand("mkdir '" + mountPoint_ + "'"), 0);
    std::string said;
    const std::string image = directory_ + "/image";
    if (RunCommand("truncate -s 16M '" + image + "' && /usr/sbin/mkfs.ext4 -q -F '" + image + "'", &said) != 0)
      GTEST_SKIP() << "mkfs.ext4 cannot make the image: " << said;
    if (RunCommand("/usr/bin/mount -o loop '" + image + "' '" + mountPoint_ + "'", &said) != 0)
      GTEST_SKIP() << "no loop device can be mounted here: " << said;
    mounted_ = true;
    if (RunCommand("/usr/sbin/fsfreeze -f '" + mountPoint_ + "' && /usr/sbin/fsfreeze -u '" + mountPoint_ + "'", &said) != 0)
      GTEST_SKIP() << "the file system cannot be frozen here: " << said;
    program_ = directory_ + "/relmark";
    ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program_));
    ASSERT_TRUE(WriteFileBytes(directory_ + "/msgfile.txt", ReplyAB));
  }

  void TearDown() override {
    if (mounted_) {
      Thaw();
      // Its writes can end now; a process the test left behind is ended before the unmount.
      if (process_.Running()) {
        process_.SendSignal(SIGKILL);
        process_.WaitForExit(10000ms);
      }
      std::string said;
      EXPECT_EQ(RunCommand("/usr/bin/umount '" + mountPoint_ + "'", &said), 0) << said;
    }
    if (!directory_.empty()) RemoveDirectory(directory_);
  }

  bool Freeze() { return frozen_ = RunCommand("/usr/sbin/fsfreeze -f '" + mountPoint_ + "'") == 0; }
  void Thaw() {
    if (frozen_) RunCommand("/usr/sbin/fsfreeze -u '" + mountPoint_ + "'");
    frozen_ = false;
  }

  std::string directory_;
  std::string mountPoint_;
  std::string program_;
  bool mounted_ = false;
  bool frozen_ = false;
  ProgramProcess process_;
};

TEST_P(wireFrozenLogFile, ServesWhileFrozenClosesThePortAtTheStopAndEndsAfterTheThaw) {
  const bool parallel = GetParam();
  const std::string log = mountPoint_ + "/relmark.log";
  const std::string errors = mountPoint_ + "/relmark.err";
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(process_.Start("/bin/sh",
                             {"-c", "exec \"$0\" $4 \"$1\" >>\"$2\" 2>>\"$3\"", program_, std::to_string(port), log,
                              errors, parallel ? "--parallel" : ""},
                             directory_));
  ASSERT_EQ(process_.WaitForListeningPort(5000ms), port);
  // The active line is out before the freeze: whatever comes next waits for the thaw.
  const Clock::time_point begun = Clock::now();
  while (ReadWholeFile(log).find(ActivePrefix) == std::string::npos && Clock::now() - begun < 5s)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(ReadWholeFile(log).find(ActivePrefix), std::string::npos);
  ASSERT_TRUE(Freeze());

  for (int i = 0; i < 3; ++i) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("f\n"));
    const Received got = client.ReadUntilClosed(4000ms);
    EXPECT_EQ(got.bytes, "f" + AnswerTailAB) << "client " << i + 1;
    ASSERT_TRUE(got.closedAt);
    const double answeredMs = MsBetween(got.connectStartedAt, *got.closedAt);
    std::cout << "[ figure ] " << (parallel ? "parallel" : "one at a time") << ": client " << i + 1
              << " answered while frozen in " << answeredMs << " ms\n";
    EXPECT_LE(answeredMs, 1000.0) << "client " << i + 1;
  }

  // The stop closes the port at once; the process cannot be gone before the thaw.
  const Clock::time_point signalled = Clock::now();
  ASSERT_TRUE(process_.SendSignal(SIGTERM));
  // Watched through the process's sockets: a client would be one more to serve.
  while (PortListens(process_.Pid(), port) &&
         Clock::now() - signalled < std::chrono::milliseconds(server::StopBoundMs + 2000))
    std::this_thread::sleep_for(5ms);
  const double closedMs = MsBetween(signalled, Clock::now());
  std::cout << "[ figure ] " << (parallel ? "parallel" : "one at a time") << ": port closed " << closedMs
            << " ms after SIGTERM\n";
  EXPECT_TRUE(Refused(port)) << "the port still listens";
  EXPECT_LE(closedMs, static_cast<double>(server::StopBoundMs));

  const Clock::time_point thawed = Clock::now();
  Thaw();
  std::optional<int> status = process_.WaitForExit(5000ms);
  ASSERT_TRUE(status) << "still running 5 s after the thaw";
  std::cout << "[ figure ] " << (parallel ? "parallel" : "one at a time") << ": ended "
            << MsBetween(thawed, Clock::now()) << " ms after the thaw\n";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // What waited in the queue was written after the thaw.
  EXPECT_EQ(Count(ReadWholeFile(log), RequestPrefix), 3u) << ReadWholeFile(log);
}

INSTANTIATE_TEST_SUITE_P(Modes, wireFrozenLogFile, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Parallel" : "OneAtATime");
});

}  // namespace
