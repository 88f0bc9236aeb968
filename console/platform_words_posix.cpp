/*
 * Supplies the banner title with its colour codes inline.
 */
#include "console/platform_words.h"

namespace console {

// "|141.00" is code 14, then the text "1.00".
const char BannerTitle[] = "|11Relmark |15- |11Version |141.00 |11for Linux";

}  // namespace console
