// The banner's title, which ends in the platform's name; one definition file per
// platform. Its visible length is the same on every platform, so it centres alike.
#pragma once

namespace console {

extern const char BannerTitle[];

}  // namespace console
