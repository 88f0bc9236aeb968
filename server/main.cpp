// Relmark: a fixed-answer TCP responder with a text-mode screen.
#include "console/console.h"
#include "net/passed_sockets.h"
#include "server/peer_names.h"
#include "system/process.h"
#include "server/program.h"
#include "system/service_notify.h"

int main(int argc, char** argv) {
  // Before the terminal's modes are set: a stop request, whenever it comes, ends in order.
  sys::process::HoldStopRequests();
  sys::process::FillStandardDescriptors();
  // Under a service manager: the sockets it passed, before any other descriptor is opened
  // (one passed short would otherwise be taken for another), and the socket it listens on
  // for news, connected while root may still be needed. Both read the environment.
  net::TakePassedSockets();
  sys::notify::Begin();
  // Standard output may be a pipe or terminal only root may open again.
  console::PrepareConsoleOutput();
  // Before any other thread is started: root and capabilities belong to each thread.
  server::PrepareToServe(argc - 1, argv);
  console::ConsoleStartup();
  server::ClearPeerNameCache();
  int exitCode = server::RunProgram(argc - 1, argv);
  console::ReleaseConsole();
  return exitCode;
}
