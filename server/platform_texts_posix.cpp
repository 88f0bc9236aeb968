/*
 * Defines the Linux texts; the header's extern declarations give these const objects external
 * linkage, so the include must stay.
 */
#include "server/platform_texts.h"

namespace server {

const char BannerTitle[] = "|11Relmark |15- |11Version |14" RELMARK_VERSION_TEXT " |11for Linux";
const char VersionLine[] = "Linux Version: " RELMARK_VERSION_TEXT ".";
const char UsageLine[] = "Usage: relmark port";
const char ParallelUsageLine[] = "       relmark --parallel port  serves up to 256 clients at once";
// C++ allows no array of zero elements, so it holds one null, which the count of 0 leaves out.
const char* const SwitchUsageLines[] = {nullptr};
const int SwitchUsageLineCount = 0;
const char SwitchMark = '\0';
const char* const HelpArguments[] = {"-h", "--help"};
const int HelpArgumentCount = 2;
const char HelpLine[] = "More in the manual page: man 8 relmark";
const char SmallScreenLine[] = "";

}  // namespace server
