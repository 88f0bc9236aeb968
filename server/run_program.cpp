// Start-up, the quit-key loop and the orderly shutdown.
#include <cstring>

#include "console/console.h"
#include "server/arguments.h"
#include "server/first_steps.h"
#include "server/framed_screen.h"
#include "server/help_text.h"
#include "server/log_line.h"
#include "server/platform_texts.h"
#include "server/program.h"
#include "server/reply_file.h"
#include "server/request_bounds.h"
#include "server/request_loop.h"
#include "server/server_state.h"
#include "server/service_manager.h"
#include "server/stop.h"
#include "system/clock.h"
#include "system/process.h"
#include "system/signals.h"
#include "system/thread.h"

namespace server {

namespace {

constexpr uint8_t QuitKey = 45;  // '-', and the scan code of Alt+X
constexpr int KeyPauseMs = 200;
constexpr int BusyPollMs = 50;

// Without an argument, as it has always been: the screen cleared, then the lines.
void WriteUsage() {
  console::ClearOutputWindow();
  for (const char* line : UsageHead) console::ConsoleWriteLine(line);
  console::ConsoleWriteLine("");
}

// Started from Explorer, the window would close with the text unread.
void HoldOwnWindow() {
  if (!console::OwnsItsWindow()) return;
  {
    std::lock_guard<sys::Lock> prompt(console::ConsoleLock);
    console::ConsoleWriteLine("Press a key to close this window.");
  }
  console::ReadKeyChar();
}

// The stop's bound: the port is closed first, since the process may outlive its end (a
// thread inside a write to a frozen file system ends only after the thaw), then the
// terminal put back. Neither takes a lock another thread may hold.
void EndAtBound() {
  CloseListeningAtEnd();
  console::ReleaseConsole();
}

// Entered from the quit key or from a stop request, whichever comes first.
[[noreturn]] void Shutdown() {
  static std::atomic<bool> begun{false};
  if (begun.exchange(true)) sys::WaitForever();
  TellManagerStopping();
  // Should anything hold the end, it is forced: not a success, and the terminal back.
  sys::process::EndProcessAfter(StopBoundMs, FailureExitCode, EndAtBound);
  StopAccepting();
  {
    std::lock_guard<sys::Lock> closing(console::ConsoleLock);
    RestoreScreen();
    // Spelt as the screen has always shown it.
    WriteLineAt(Level::Info, "\xFA\xFA Closing Calvex Process...");
  }
  // The connections in progress are finished by the server's own rules, which end
  // within the wait limit.
  const int64_t giveUpAt = sys::NowMs() + ShutdownWaitLimitMs;
  do sys::SleepMs(BusyPollMs);
  while (Shared.connectionsToFinish.load(std::memory_order_acquire) && sys::NowMs() < giveUpAt);
  {
    std::lock_guard<sys::Lock> ended(console::ConsoleLock);
    WriteLineAt(Level::Info, "\xFA\xFA Relmark ended.");
    WriteLineAt(Level::Info, "");
  }
  // Outside the statement: putting the terminal back waits for it.
  console::ReleaseConsole();
  sys::process::EndProcess(0);
}

// A thread that could not be started (no memory left for its stack) ends the start-up.
bool Started(int error) {
  if (error == 0) return true;
  WriteLogLine(text::ShortText("Unable to start a thread: ") + std::strerror(error), Level::Failure);
  return false;
}

}  // namespace

int RunProgram(int argumentCount, char** arguments) {
  Shared.connectionsToFinish.store(false);
  if (argumentCount < 1) {
    WriteUsage();
    HoldOwnWindow();
    return 1;
  }
  // main has written the help text asked for, before the console.
  if (AsksForHelp(argumentCount, arguments)) return IsUnknownSwitch(argumentCount, arguments) ? 1 : 0;
  // Before the reply file, which may block (a FIFO): a stop meanwhile ends in order.
  if (!Started(sys::process::WatchForStopRequest(Shutdown))) return FailureExitCode;
  // Never with root kept: the file may be one that only root should read.
  const text::ShortText replyFileLine = RootGivenUp() ? LoadReplyLines() : text::ShortText();
  if (console::ShowsScreen()) {
    // The stop may already write from its own thread.
    std::lock_guard<sys::Lock> startScreen(console::ConsoleLock);
    ShowStartScreen();
  }
  if (!replyFileLine.Empty()) {
    const text::ShortText trouble = ReplyFileTrouble();
    // Clients get empty lines meanwhile: the status says why for as long as it serves.
    TellManagerReplyFileTrouble(trouble);
    TellProblem(replyFileLine, replyFileLine, trouble.Empty() ? Level::Info : Level::Problem);
  }
  if (!Started(sys::StartThread(ServeRequests))) return FailureExitCode;
  // The server thread takes the signals that end the process from now on.
  sys::signals::TakeNoEndingSignals();

  uint8_t key = 0;
  do {
    key = console::ReadKeyChar();
    if (key == 0) key = console::ReadKeyChar();
    sys::SleepMs(KeyPauseMs);
  } while (key != QuitKey);
  Shutdown();
}

}  // namespace server
