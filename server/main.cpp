// Relmark: a fixed-answer TCP responder with a text-mode screen.
#include "console/console.h"
#include "server/peer_names.h"
#include "system/process.h"
#include "server/program.h"

int main(int argc, char** argv) {
  sys::process::FillStandardDescriptors();
  // Before any other thread is started: root and capabilities belong to each thread.
  server::PrepareToServe(argc - 1, argv);
  console::ConsoleStartup();
  server::ClearPeerNameCache();
  int exitCode = server::RunProgram(argc - 1, argv);
  console::ReleaseConsole();
  return exitCode;
}
