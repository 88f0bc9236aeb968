// Process services built over the platform's own: the same on every platform.
#include <atomic>
#include <cstring>

#include "system/clock.h"
#include "system/line_writer.h"
#include "system/process.h"
#include "system/thread.h"

namespace sys::process {

namespace {

// EndProcessAfter hands these three over here because a body run by StartThread takes no argument.
int endExitCode = 0;
int endAfterMs = 0;
void (*endHook)() = nullptr;

constexpr int ErrorDrainAtEndMs = 1000;
// Its lines end as TellStandardError ends them, on every platform.
LineWriter errorLines{StandardErrorSink(), "\n", "relmark: "};

void EndWhenDue() {
  SleepMs(endAfterMs);
  endHook();
  EndProcess(endExitCode);
}

}  // namespace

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

namespace {

// Its thread is started with the first line once threads may be started: most runs tell
// standard error nothing, and a thread would be resident for nothing.
std::atomic<bool> errorWriterAllowed{false};

}  // namespace

void WriteStandardError(const char* text, size_t length) {
  OfferLine(errorLines, text, length);
  if (errorWriterAllowed.load(std::memory_order_acquire)) StartWriting(errorLines);
}

void StartStandardErrorWriter() {
  errorWriterAllowed.store(true, std::memory_order_release);
  bool waiting = false;
  {
    std::lock_guard<Lock> held(errorLines.lock);
    // Lines were lost: under the journal, a warning.
    if (journal::TakesStandardError()) errorLines.notePrefix = "<4>relmark: ";
    waiting = errorLines.queued > 0 || errorLines.dropped > 0;
  }
  if (waiting) StartWriting(errorLines);
}

void DrainStandardError() { DrainLines(errorLines, ErrorDrainAtEndMs); }

void EndProcessAfter(int milliseconds, int exitCode, void (*beforeEnd)()) {
  endAfterMs = milliseconds;
  endExitCode = exitCode;
  endHook = beforeEnd;
  // Started last, so that the new thread finds all three values set.
  StartThread(EndWhenDue);
}

}  // namespace sys::process
