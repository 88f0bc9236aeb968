// The real program, headless, as the network tests run it: a copy in a scratch directory
// of its own beside the msgfile.txt of the case, its log, and its orderly stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/program_process.h"

namespace testsupport {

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

}  // namespace testsupport
