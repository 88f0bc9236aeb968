// The lines of the usage text that name the platform; one definition file per platform.
#pragma once

namespace server {

extern const char VersionLine[];
extern const char UsageLine[];

}  // namespace server
