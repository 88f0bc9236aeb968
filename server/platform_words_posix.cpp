/*
 * Supplies the Linux wording; without the header's extern these constants would be file-local.
 */
#include "server/platform_words.h"

namespace server {

const char VersionLine[] = "Linux Version: 1.00.";
const char UsageLine[] = "Usage: relmark port";

}  // namespace server
