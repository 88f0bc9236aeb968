// The program's log as the end-to-end tests read it, and its orderly stop.
#pragma once

#include <sys/wait.h>

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/program_process.h"
#include "support/server_under_test.h"

namespace testsupport {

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

}  // namespace testsupport
