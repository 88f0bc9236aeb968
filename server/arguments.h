// What the command line asks for: read by the start-up and by the request server alike.
#pragma once

namespace server {

// Whether argument 1 asks for the usage text rather than a port: -h, --help (and on
// Win32 /?, /h, /help in any case, -?), or a switch the program does not know (Win32: any
// other that begins with '/'), which is refused with it. Any other text that is no
// number lets the system choose the port, as it always has.
bool AsksForHelp(int argumentCount, char** arguments);
// Whether argument 1 is a switch the program does not know.
bool IsUnknownSwitch(int argumentCount, char** arguments);

// The options before the port taken off the command line (argc, argv as main has them),
// so that argument 1 is the port, or what asks for the usage text, with or without them;
// "--parallel" sets Command.servingInParallel (server_state.h).
void TakeOptions(int& argc, char**& argv);

}  // namespace server
