// The usage text: its first lines, shown on the console when no argument is given, and
// the whole of it as plain lines when it is asked for (-h, --help; /? on Win32).
#pragma once

namespace server {

constexpr int UsageHeadCount = 4;
// The lines both forms begin with.
extern const char* const UsageHead[UsageHeadCount];

// The usage text asked for (AsksForHelp), onto standard output as plain lines before any
// console exists: nothing on the terminal is cleared or drawn, and the lines before it
// stay. It names the platform's switches, and points to the manual page beside the
// program when there is one (a build tree), else to the installed one. A switch the
// program does not know is told first. Returns the exit code: 0, or 1 for such a switch.
int WriteHelpText(int argumentCount, char** arguments);

}  // namespace server
