// What a failed attempt to listen comes to, the same on every platform: the family not
// there, or a port that cannot be had now; the platforms give only their error numbers.
#pragma once

#include "net/net.h"

namespace net {

// The platform's numbers for the errors that say a family is not there: the system has
// no such family (a kernel or Windows without IPv6), or no address of it to bind (IPv6
// switched off on the host).
struct AbsentFamilyErrors {
  int noSuchFamily;
  int noSuchAddress;
};

// `step` ("socket", "bind", "listen", ...) failed with the platform's `error`: for IPv6
// Unavailable when the error says the family is not there, for everything else Failed;
// the step and the error kept for the log.
ListenOutcome FailedListen(Family family, const char* step, int error, const AbsentFamilyErrors& absent);

}  // namespace net
