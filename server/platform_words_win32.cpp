/*
 * Supplies the Win32 wording; linked beside the POSIX definitions, both names would clash.
 */
#include "server/platform_words.h"

namespace server {

const char VersionLine[] = "Win32 Version: 1.00.";
const char UsageLine[] = "Usage: RELMRKW.EXE port";

}  // namespace server
