// Process services built over the platform's own: the same on every platform.
#include <cstring>

#include "system/clock.h"
#include "system/process.h"
#include "system/thread.h"

namespace sys::process {

namespace {

int endExitCode = 0;
int endAfterMs = 0;
void (*endHook)() = nullptr;

void RunPlain(void* body) { reinterpret_cast<void (*)()>(body)(); }

void EndWhenDue() {
  SleepMs(endAfterMs);
  endHook();
  EndProcess(endExitCode);
}

}  // namespace

int StartThread(void (*body)()) { return sys::StartThread(RunPlain, reinterpret_cast<void*>(body)); }

text::ShortText StandardErrorLine(std::string_view problem, journal::Level level, bool toJournal) {
  text::ShortText line(toJournal ? journal::LevelPrefix(level) : "");
  line += "relmark: ";
  line += problem;
  return line;
}

void TellStandardError(std::string_view problem, journal::Level level) {
  const text::ShortText text = StandardErrorLine(problem, level, journal::TakesStandardError());
  char line[text::MaxTextLength + 1];
  std::memcpy(line, text.bytes, text.length);
  line[text.length] = '\n';
  WriteStandardError(line, text.length + 1U);
}

void EndProcessAfter(int milliseconds, int exitCode, void (*beforeEnd)()) {
  endAfterMs = milliseconds;
  endExitCode = exitCode;
  endHook = beforeEnd;
  StartThread(EndWhenDue);
}

}  // namespace sys::process
