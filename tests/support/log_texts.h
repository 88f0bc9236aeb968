// The program's log lines as the tests look for them: headless output, UTF-8, the code
// page 437 glyphs converted.
#pragma once

#include <string>

namespace support {

inline const std::string ActivePrefix = "Relmark Server Active - Default port = [";
inline const std::string RequestPrefix = "Request from: ";
inline const std::string SendingLine = "Sending Message: ";
inline const std::string ClosingLine = "\u00B7\u00B7 Closing Calvex Process...";
inline const std::string EndedLine = "\u00B7\u00B7 Relmark ended.";
inline const std::string RootFailureLine = "Unable to give up root - Relmark ended!";

}  // namespace support
