// The console without a terminal: log lines on standard output that nobody reads are
// dropped and counted instead of holding the writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string LinesTool = std::string(RELMARK_TOOLS_DIR) + "/console_lines_tool";
constexpr int WaitBoundMs = 10000;

// Reads what `fd` has until `needle` arrived or the bound passed; false then.
bool ReadUntil(int fd, std::string& into, const std::string& needle, int boundMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (into.find(needle) == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    struct pollfd ready {fd, POLLIN, 0};
    if (poll(&ready, 1, left) <= 0) continue;
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return into.find(needle) != std::string::npos;
    into.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(HeadlessConsole, LinesOutputCannotTakeAreDroppedAndCountedOnceItFlows) {
  int output[2], errors[2], input[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(errors), 0);
  ASSERT_EQ(pipe(input), 0);
  fcntl(output[0], F_SETPIPE_SZ, 4096);  // full after a few hundred lines
  const int count = 5000;  // far more than the pipe and the line writer's queue hold together
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    for (int fd : {output[0], output[1], errors[0], errors[1], input[0], input[1]}) close(fd);
    std::string number = std::to_string(count);
    execl(LinesTool.c_str(), LinesTool.c_str(), number.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  close(errors[1]);
  close(input[0]);

  // Nobody reads standard output, yet every line is done with.
  std::string said;
  bool written = ReadUntil(errors[0], said, "written", WaitBoundMs);
  EXPECT_TRUE(written) << "the writer waits for a reader";
  std::string shown;
  if (written) {
    ReadUntil(output[0], shown, "\xff", 200);  // what the pipe holds
    ssize_t ignored = write(input[1], "x", 1);
    (void)ignored;
    EXPECT_TRUE(ReadUntil(output[0], shown, "after\n", WaitBoundMs)) << shown;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  for (int fd : {output[0], errors[0], input[1]}) close(fd);
  if (!written) return;

  // Whole lines in order up to the first that did not fit, then the count of the rest.
  std::vector<std::string> lines = Lines(shown);
  ASSERT_GE(lines.size(), 3u) << shown;
  size_t kept = lines.size() - 2;
  for (size_t i = 0; i < kept; ++i) ASSERT_EQ(lines[i], "line " + std::to_string(i + 1));
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(lines[kept], "... " + std::to_string(count - static_cast<int>(kept)) + " log lines dropped");
  EXPECT_EQ(lines[kept + 1], "after");
}

}  // namespace
