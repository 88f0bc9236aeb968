// What the command line asks for: read by the start-up and by the request server alike.
#pragma once

namespace server {

// Whether argument 1 asks for the usage text (-h, --help; /? on Win32) rather than a port.
// Any other text that is no number lets the system choose the port, as it always has.
bool AsksForHelp(int argumentCount, char** arguments);

}  // namespace server
