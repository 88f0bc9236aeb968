// Start-up, the quit-key loop and the orderly shutdown.
#include <cstring>

#include "system/clock.h"
#include "console/console.h"
#include "server/start_screen.h"
#include "server/peer_names.h"
#include "server/platform_texts.h"
#include "system/process.h"
#include "server/program.h"
#include "server/reply_file.h"
#include "system/service_notify.h"
#include "system/signals.h"

namespace server {

int32_t ListenPort = 0;
text::ShortText Argument1;
std::atomic<bool> BusyFlag{false};
uint8_t LastKey = 0;

namespace {

constexpr uint8_t QuitKey = 45;  // '-', and the scan code of Alt+X
constexpr int KeyPauseMs = 200;
constexpr int BusyPollMs = 50;

void WriteUsage(bool asked) {
  console::ClearOutputWindow();
  console::ConsoleWriteLine("Relmark - Written on: Nov 16 2007. ");
  console::ConsoleWriteLine(VersionLine);
  console::ConsoleWriteLine("");
  console::ConsoleWriteLine(UsageLine);
  if (asked) console::ConsoleWriteLine(HelpLine);
  console::ConsoleWriteLine("");
}

// Started from Explorer, the window would close with the text unread.
void HoldOwnWindow() {
  if (!console::OwnsItsWindow()) return;
  {
    console::Statement prompt;
    console::ConsoleWriteLine("Press a key to close this window.");
  }
  console::ReadKeyChar();
}

// Entered from the quit key or from a stop request, whichever comes first.
[[noreturn]] void Shutdown() {
  static std::atomic<bool> begun{false};
  if (begun.exchange(true)) sys::WaitForever();
  sys::notify::Stopping();
  // Should anything hold the end, it is forced: not a success, and the terminal back.
  sys::process::EndProcessAfter(StopBoundMs, FailureExitCode, console::ReleaseConsole);
  StopAccepting();
  {
    console::Statement closing;
    RestoreScreen();
    // Spelt as the screen has always shown it.
    console::ConsoleWriteLine("\xFA\xFA Closing Calvex Process...");
  }
  // The connections in progress are finished by the server's own rules, which end
  // within the wait limit.
  const int64_t giveUpAt = sys::NowMs() + ShutdownWaitLimitMs;
  do sys::SleepMs(BusyPollMs);
  while (BusyFlag.load(std::memory_order_acquire) && sys::NowMs() < giveUpAt);
  {
    console::Statement ended;
    console::ConsoleWriteLine("\xFA\xFA Relmark ended.");
    console::ConsoleWriteLine("");
  }
  // Outside the statement: putting the terminal back waits for it.
  console::ReleaseConsole();
  sys::process::EndProcess(0);
}

// A thread that could not be started (no memory left for its stack) ends the start-up.
bool Started(int error) {
  if (error == 0) return true;
  WriteLogLine(text::ShortText("Unable to start a thread: ") + std::strerror(error));
  return false;
}

}  // namespace

void WriteLogLine(const text::ShortText& line) {
  console::Statement logLine;
  console::ConsoleWriteLine(line);
}

bool AsksForHelp(int argumentCount, char** arguments) {
  // Any other text that is no number lets the system choose the port, as it always has.
  if (argumentCount < 1) return false;
  for (int i = 0; i < HelpArgumentCount; ++i)
    if (std::strcmp(arguments[1], HelpArguments[i]) == 0) return true;
  return false;
}

void TellStandardErrorWhenHeadless(const text::ShortText& problem) {
  if (console::ShowsScreen()) return;
  const text::ShortText line = text::ShortText("relmark: ") + problem + "\n";
  sys::process::WriteStandardError(reinterpret_cast<const char*>(line.bytes), static_cast<size_t>(line.length));
}

int RunProgram(int argumentCount, char** arguments) {
  BusyFlag.store(false);
  if (argumentCount < 1) {
    WriteUsage(false);
    HoldOwnWindow();
    return 1;
  }
  if (AsksForHelp(argumentCount, arguments)) {
    WriteUsage(true);
    HoldOwnWindow();
    return 0;
  }
  // Before the reply file, which may block (a FIFO): a stop meanwhile ends in order.
  if (!Started(sys::process::WatchForStopRequest(Shutdown))) return FailureExitCode;
  // Never with root kept: the file may be one that only root should read.
  const text::ShortText replyFileLine = RootGivenUp() ? LoadReplyLines() : text::ShortText();
  if (console::ShowsScreen()) {
    // The stop may already write from its own thread.
    console::Statement startScreen;
    ShowStartScreen();
  }
  if (!replyFileLine.Empty()) {
    WriteLogLine(replyFileLine);
    TellStandardErrorWhenHeadless(replyFileLine);
  }
  if (!Started(sys::process::StartThread(ServeRequests))) return FailureExitCode;
  // The server thread takes the signals that end the process from now on.
  sys::signals::TakeNoEndingSignals();

  do {
    LastKey = console::ReadKeyChar();
    if (LastKey == 0) LastKey = console::ReadKeyChar();
    sys::SleepMs(KeyPauseMs);
  } while (LastKey != QuitKey);
  Shutdown();
}

}  // namespace server
