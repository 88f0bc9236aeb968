// The program under test over TCP: start, log and stop.
#include "support/server_under_test.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/tcp_client.h"

namespace support {

using namespace std::chrono_literals;

// Once an exit status has been collected, Running() is false and only the directory is left to
// remove. A child that outlasts the 30 seconds falls to the destructor of `process`, which runs
// after this body.
ServerUnderTest::~ServerUnderTest() {
  if (process.Running()) {
    process.SendSignal(SIGTERM);
    process.WaitForExit(30000ms);
  }
  RemoveDirectory(directory);
}

// A failing ASSERT leaves only this function, so the calling test goes on after it. The status has
// to be asserted before it is dereferenced below.
void ServerUnderTest::Stop() {
  ASSERT_TRUE(process.SendSignal(SIGTERM));
  std::optional<int> status = process.WaitForExit(8000ms);
  ASSERT_TRUE(status.has_value()) << "no exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  // The pipe can still hold output when the process has gone; after this wait Log() is complete.
  EXPECT_TRUE(process.WaitForOutputEnd(2000ms));
}

std::string ServerUnderTest::Log() const {
  std::string all;
  for (const OutputLine& line : process.Lines()) all += line.text + "\n";
  return all;
}

std::vector<std::string> ServerUnderTest::LogLines() const {
  std::vector<std::string> lines;
  for (const OutputLine& line : process.Lines()) lines.push_back(line.text);
  return lines;
}

// Results go into `server` because the ASSERT macros need a function that returns void.
void StartServer(ServerUnderTest& server, const std::optional<std::string>& replyFile,
                 std::vector<std::string> arguments, bool waitUntilListening, std::vector<std::string> wrapper) {
  server.directory = MakeScratchDirectory("relmark-wire");
  ASSERT_FALSE(server.directory.empty());
  const std::string program = server.directory + "/relmark";
  ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program));
  if (replyFile) {
    ASSERT_TRUE(WriteFileBytes(server.directory + "/msgfile.txt", *replyFile));
  }
  if (arguments.empty()) {
    uint16_t free = FreeTcpPort();
    ASSERT_NE(free, 0);
    arguments.push_back(std::to_string(free));
  }
  server.argument = arguments.front();
  // The wrapper's first word becomes the command: {"env", "A=1"} with the argument "8080" runs env
  // with A=1, the program's path and 8080. Without a wrapper the command is the program itself.
  wrapper.push_back(program);
  wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
  const std::string command = wrapper.front();
  wrapper.erase(wrapper.begin());
  ASSERT_TRUE(server.process.Start(command, wrapper, server.directory));
  if (!waitUntilListening) return;
  // This takes the lines up to and including the active one, so a later NextLine starts after it;
  // Log() still shows them all.
  std::optional<OutputLine> active = server.process.WaitForLine(ActivePrefix, 5000ms);
  ASSERT_TRUE(active) << "no active line; output:\n" << server.Log();
  server.activeLine = active->text;
  // Waiting for the socket itself, not for a line about it.
  std::optional<uint16_t> port = server.process.WaitForListeningPort(5000ms);
  ASSERT_TRUE(port) << "not listening; output:\n" << server.Log();
  server.port = *port;
}

}  // namespace support
