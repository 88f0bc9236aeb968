// The texts that name the platform: the banner's title and lines of the usage text.
// One definition file per platform. The title's visible length is the same on every
// platform, so it centres alike. RELMARK_VERSION_TEXT comes from the project's version
// (1.0.0 shows as "1.00", as the screen has always written it).
#pragma once

// The date the start screen and the usage text show, the same on every platform.
#define RELMARK_WRITTEN_ON "Nov 16 2007"

namespace server {

extern const char BannerTitle[];
extern const char VersionLine[];
extern const char UsageLine[];
// Under the usage line when the usage text is asked for: the option before the port.
extern const char ParallelUsageLine[];
// Under those when the usage text is asked for: the platform's own switches, a line each.
extern const char* const SwitchUsageLines[];
extern const int SwitchUsageLineCount;
// What begins a switch where the platform has them ('/' on Win32; '\0' elsewhere): a
// switch is compared without regard to case, and one the program does not know is
// refused rather than taken for a port.
extern const char SwitchMark;
// Arguments that ask for the usage text rather than a port, and the line that then
// names where the rest is written.
extern const char* const HelpArguments[];
extern const int HelpArgumentCount;
extern const char HelpLine[];
// The start screen's first log line where the screen is smaller than 80 x 25 and could
// not be enlarged; empty where the platform's screen is as the user sized it.
extern const char SmallScreenLine[];

}  // namespace server
