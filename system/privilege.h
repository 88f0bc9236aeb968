// Privilege: root and capabilities, which the program needs only to bind, and which go
// before anything is served.
#pragma once

#include <cstdint>

namespace sys::privilege {

// What came of GiveUpRoot: done, or the call that failed and its error number.
struct Drop {
  bool done;
  const char* failedCall;
  int error;
};

// Started with root in any of its user or group ids, or with any capability, the program
// needs them only to bind: afterwards it runs as nobody (or as the user it was, when no
// id was root) with no capability at all. Capabilities belong to each thread: call it
// while the process has one. Not done when anything of it is left; done at once for a
// process that has none.
//
// With `keepBindForLater`, a bind still to come may keep CAP_NET_BIND_SERVICE (root has
// it, a unit may grant it): one thread of its own keeps that one capability and runs
// nothing but the calls RunWithBindPrivilege hands it, until GiveUpBindPrivilege.
Drop GiveUpRoot(bool keepBindForLater = false);
// Runs `call(data)` on the thread that keeps the capability to bind, and waits for it; on
// this thread when none does.
void RunWithBindPrivilege(void (*call)(void*), void* data);
// The thread that keeps the capability to bind gives it up and ends; returns once it has.
void GiveUpBindPrivilege();
// Whether binding `port` needs root or CAP_NET_BIND_SERVICE.
bool PortNeedsPrivilege(uint16_t port);
// Whether GiveUpRoot has anything to give up.
bool HasPrivilege();
// Besides root, the user whose files a privileged start may trust: the program's own when
// no id of it is root; none (0) when it is to become nobody, an account others share.
uint32_t TrustedUser();

}  // namespace sys::privilege
