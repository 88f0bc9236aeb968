// Relmark: a fixed-answer TCP responder with a text-mode screen.
#include "console/console.h"
#include "net/passed_sockets.h"
#include "system/journal.h"
#include "system/line_writer.h"
#include "system/process.h"
#include "server/arguments.h"
#include "server/help_text.h"
#include "server/program.h"
#include "server/first_steps.h"
#include "server/stop.h"
#include "system/service_notify.h"
#include "system/signals.h"
#include "system/windows_service.h"

namespace {

int RunRelmark(int argc, char** argv) {
  sys::process::FillStandardDescriptors();
  server::TakeOptions(argc, argv);
  // Plain lines, and no console: the terminal is neither cleared nor drawn on.
  if (server::AsksForHelp(argc - 1, argv)) return server::WriteHelpText(argc - 1, argv);
  // Under a service manager: the sockets it passed, before any other descriptor is opened
  // (one passed short would otherwise be taken for another), and the socket it listens on
  // for news, connected while root may still be needed. Both read the environment.
  net::TakePassedSockets();
  sys::notify::Begin();
  // Which of standard output and error are the journal's stream, so lines carry a level.
  sys::journal::Begin();
  // Standard output may be a pipe or terminal only root may open again.
  console::PrepareConsoleOutput();
  // Likewise a pipe the log lines are written to without waiting.
  sys::PrepareStandardSinks();
  // Standard output or error whose reader has gone ends nothing: the line is lost.
  sys::signals::IgnoreBrokenPipes();
  // Before any other thread is started: root and capabilities belong to each thread, and
  // giving them up fails while any thread keeps them (system/privilege.h).
  server::PrepareToServe(argc - 1, argv);
  // Its own thread, now that root is given up; what was told before waits for it.
  sys::process::StartStandardErrorWriter();
  console::BindConsole();
  // Before or after the console's own step, which then runs second (system/signals.h).
  sys::signals::RunBeforeEndingSignals(server::CloseListeningAtEnd);
  int exitCode = server::RunProgram(argc - 1, argv);
  console::ReleaseConsole();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the terminal's modes are set: a stop request, whenever it comes, ends in order.
  // The stop's watcher refuses to start without it (system/process.h).
  sys::process::HoldStopRequests();
  // On Windows: registering, removing, or being the service.
  int exitCode = 0;
  if (sys::service::HandleCommand(argc, argv, RunRelmark, exitCode)) return exitCode;
  return RunRelmark(argc, argv);
}
