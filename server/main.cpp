// Relmark: a fixed-answer TCP responder with a text-mode screen.
#include "console/console.h"
#include "net/passed_sockets.h"
#include "server/peer_names.h"
#include "system/process.h"
#include "server/program.h"
#include "system/service_notify.h"

int main(int argc, char** argv) {
  sys::process::FillStandardDescriptors();
  // Under a service manager: the sockets it passed, before any other descriptor is opened
  // (one passed short would otherwise be taken for the console's), and the socket it
  // listens on for news. Both read the environment, so before the first thread.
  net::TakePassedSockets();
  sys::notify::Begin();
  console::ConsoleStartup();
  server::ClearPeerNameCache();
  int exitCode = server::RunProgram(argc - 1, argv);
  console::ReleaseConsole();
  return exitCode;
}
