// Start-up, the quit-key loop and the orderly shutdown.
#include "console/console.h"
#include "console/start_screen.h"
#include "server/peer_names.h"
#include "server/platform_words.h"
#include "server/process.h"
#include "server/program.h"
#include "server/reply_file.h"

namespace server {

int32_t ListenPort = 0;
text::ShortText Argument1;
std::atomic<bool> BusyFlag{false};
uint8_t LastKey = 0;
process::Lock ConsoleLock;

namespace {

constexpr uint8_t QuitKey = 45;  // '-', and the scan code of Alt+X
constexpr int KeyPauseMs = 200;
constexpr int BusyPollMs = 50;

void WriteLockedLine(const text::ShortText& line) {
  std::lock_guard<process::Lock> lock(ConsoleLock);
  console::ConsoleWriteLine(line);
}

void WriteUsage() {
  console::ClearOutputWindow();
  console::ConsoleWriteLine("Relmark - Written on: Nov 16 2007. ");
  console::ConsoleWriteLine(VersionLine);
  console::ConsoleWriteLine("");
  console::ConsoleWriteLine(UsageLine);
  console::ConsoleWriteLine("");
}

// Entered from the quit key or from a stop request, whichever comes first.
[[noreturn]] void Shutdown() {
  static std::atomic<bool> begun{false};
  if (begun.exchange(true)) process::WaitForever();
  {
    std::lock_guard<process::Lock> lock(ConsoleLock);
    console::RestoreScreen();
  }
  WriteLockedLine("\xFA\xFA Closing Calvex Process...");
  // The connection in progress may finish, but a silent client cannot hold us for ever.
  const int64_t giveUpAt = process::NowMs() + ShutdownWaitLimitMs;
  do process::SleepMs(BusyPollMs);
  while (BusyFlag.load(std::memory_order_acquire) && process::NowMs() < giveUpAt);
  {
    std::lock_guard<process::Lock> lock(ConsoleLock);
    console::ConsoleWriteLine("\xFA\xFA Relmark ended.");
    console::ConsoleWriteLine("");
    console::ReleaseTerminal();
  }
  process::EndProcess(0);
}

}  // namespace

void WriteLogLine(const text::ShortText& line) {
  std::lock_guard<process::Lock> lock(ConsoleLock);
  console::ConsoleWriteLine(line);
}

int RunProgram(int argumentCount, char** arguments) {
  BusyFlag.store(false);
  if (argumentCount < 1) {
    WriteUsage();
    return 1;
  }
  Argument1 = text::ShortText(arguments[1]);
  if (!Argument1.Empty()) ListenPort = text::NumberOrZero(Argument1);
  LoadReplyLines();
  if (console::ShowsScreen()) console::ShowStartScreen();

  process::WatchForStopRequest(Shutdown);
  process::StartThread(ServeRequests);

  do {
    LastKey = console::ReadKeyChar();
    if (LastKey == 0) LastKey = console::ReadKeyChar();
    process::SleepMs(KeyPauseMs);
  } while (LastKey != QuitKey);
  Shutdown();
}

}  // namespace server
