// The program's entry, after main's start-up.
#pragma once

namespace server {

// argumentCount counts the arguments after the program's name. Returns 1 after the
// usage text or when the program cannot start; the quit key ends the process from
// within with code 0.
int RunProgram(int argumentCount, char** arguments);

}  // namespace server
