// The program's log lines and answers as the end-to-end tests expect them.
#pragma once

#include <string>

namespace testsupport {

inline const std::string ActivePrefix = "Relmark Server Active - Default port = [";
inline const std::string RequestPrefix = "Request from: ";
inline const std::string SendingLine = "Sending Message: ";
// The answer's tail for the reply file "A", "B": the five lines, three of them empty.
inline const std::string AnswerTailAB = "A\r\nB\r\n\r\n\r\n\r\n";

// "Request from: " and the address, with the name the resolver gives it, if any.
inline bool IsRequestLineOf(const std::string& line, const std::string& address) {
  return line == RequestPrefix + address ||
         (line.rfind(RequestPrefix + address + " [", 0) == 0 && line.back() == ']');
}

}  // namespace testsupport
