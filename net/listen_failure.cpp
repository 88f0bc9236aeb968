// The rule for a failed listen, written once for every platform.
#include "net/listen_failure.h"

namespace net {

ListenOutcome FailedListen(Family family, const char* step, int error, const AbsentFamilyErrors& absent) {
  // IPv4 is never optional: without it nothing is served, whatever the error.
  const bool absentFamily = error == absent.noSuchFamily || error == absent.noSuchAddress;
  return {family == Family::IPv6 && absentFamily ? ListenResult::Unavailable : ListenResult::Failed, step, error};
}

}  // namespace net
