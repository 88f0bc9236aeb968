#include "server/platform_texts.h"

namespace server {

const char BannerTitle[] = "|11Relmark |15- |11Version |14" RELMARK_VERSION_TEXT " |11for Linux";
const char VersionLine[] = "Linux Version: " RELMARK_VERSION_TEXT ".";
const char UsageLine[] = "Usage: relmark port";

}  // namespace server
