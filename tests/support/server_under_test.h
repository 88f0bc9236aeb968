// The real program, headless, as the network tests run it: a copy in a scratch directory
// of its own beside the msgfile.txt of the case, its log, and its orderly stop; the log
// of any program process as the tests read it.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/program_process.h"

namespace support {

// Reply lines A, B and three empty ones, as the file and as every answer ends.
inline const std::string ReplyAB = "A\r\nB\r\n";
inline const std::string AnswerTailAB = "A\r\nB\r\n\r\n\r\n\r\n";
// The answer is never sent before this pause after the accept (which follows the connect).
constexpr double RequestPauseMs = 200.0;

struct ServerUnderTest {
  std::string directory;
  ProgramProcess process;
  std::string argument;  // argument 1 as given
  uint16_t port = 0;     // the IPv4 listening socket's, once it listens
  std::string activeLine;

  ServerUnderTest() = default;
  ServerUnderTest(const ServerUnderTest&) = delete;
  ServerUnderTest& operator=(const ServerUnderTest&) = delete;
  // Still running: stopped with SIGTERM, then the directory is removed.
  ~ServerUnderTest();

  // Stops with SIGTERM and waits until the process and its output have ended, with code 0.
  void Stop();
  std::string Log() const;
  std::vector<std::string> LogLines() const;
};

// A copy of the program in a new scratch directory with `replyFile` as its msgfile.txt
// (none at all when nullopt), started with `arguments` (a free port when empty), through
// `wrapper` (a command and its arguments before the program) if any. With
// `waitUntilListening`, returns once the active line is out and the IPv4 port listens.
void StartServer(ServerUnderTest& server, const std::optional<std::string>& replyFile,
                 std::vector<std::string> arguments = {}, bool waitUntilListening = true,
                 std::vector<std::string> wrapper = {});

// ---- Any program process's log, as the end-to-end tests read it, and its orderly stop.
// "Request from: " and the address, with the name the resolver gives it, if any.
inline bool IsRequestLineOf(const std::string& line, const std::string& address) {
  return line == RequestPrefix + address ||
         (line.rfind(RequestPrefix + address + " [", 0) == 0 && line.back() == ']');
}

// Every line the program wrote, each ended by a line feed, for a failure's message.
inline std::string LogText(const ProgramProcess& process) {
  std::string all;
  for (const OutputLine& line : process.Lines()) all += line.text + "\n";
  return all;
}

inline std::vector<std::string> LogLines(const ProgramProcess& process) {
  std::vector<std::string> lines;
  for (const OutputLine& line : process.Lines()) lines.push_back(line.text);
  return lines;
}

// SIGTERM, then the process ends with exit code 0 and its output ends.
inline testing::AssertionResult StopsInOrder(ProgramProcess& process) {
  if (!process.SendSignal(SIGTERM)) return testing::AssertionFailure() << "SIGTERM could not be sent";
  std::optional<int> status = process.WaitForExit(Milliseconds(8000));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return testing::AssertionFailure() << "no exit with code 0 after SIGTERM; the log:\n" << LogText(process);
  if (!process.WaitForOutputEnd(Milliseconds(2000))) return testing::AssertionFailure() << "the output did not end";
  return testing::AssertionSuccess();
}

}  // namespace support
