/*
 * Defines the Win32 texts under the same names as the Linux ones, so a program can link only one
 * of the two sets.
 */
#include "server/platform_texts.h"

namespace server {

const char BannerTitle[] = "|11Relmark |15- |11Version |14" RELMARK_VERSION_TEXT " |11for Win32";
const char VersionLine[] = "Win32 Version: " RELMARK_VERSION_TEXT ".";
const char UsageLine[] = "Usage: RELMRKW.EXE port";
const char ParallelUsageLine[] = "       RELMRKW.EXE --parallel port  serves up to 256 clients at once";
const char* const SwitchUsageLines[] = {
    "       RELMRKW.EXE /install [port]  registers the service (port 113 if none)",
    "       RELMRKW.EXE /uninstall       stops the service and removes it"};
// Must match the strings above: the comma after the first keeps them two; without it they would
// join into one.
const int SwitchUsageLineCount = 2;
const char SwitchMark = '/';
const char* const HelpArguments[] = {"-h", "--help", "/?", "/h", "-?", "/help"};
const int HelpArgumentCount = 6;
const char HelpLine[] = "More in README.TXT beside RELMRKW.EXE.";
const char SmallScreenLine[] = "RELMRKW.EXE needs a console of 80 x 25.";

}  // namespace server
