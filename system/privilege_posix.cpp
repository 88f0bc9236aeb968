// Root and capabilities given up over Linux: the change to nobody, every capability
// dropped but the one the binder keeps (privilege_binder_posix.cpp), and every thread
// checked afterwards (privilege_checks_posix.cpp).
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "system/privilege.h"
#include "system/privilege_posix.h"

namespace sys::privilege {

namespace {

Drop Failed(const char* call, int error) { return {false, call, error}; }

// The user and group root changes to.
void Nobody(uid_t& user, gid_t& group) {
  struct passwd* nobody = getpwnam("nobody");
  user = nobody ? nobody->pw_uid : 65534;
  group = nobody ? nobody->pw_gid : 65534;
}

}  // namespace

Drop GiveUpRoot(bool keepBindForLater) {
  if (!HasPrivilege()) return {true, "", 0};
  // Root has the capability in its permitted set; it is kept through the change of user.
  const bool keepBind = keepBindForLater && (AnyIdIsRoot() || MayBindLowPorts());
  if (AnyIdIsRoot()) {
    uid_t user;
    gid_t group;
    Nobody(user, group);
    // The calls need CAP_SETGID and CAP_SETUID in effect: a process started with them
    // only permitted (a real uid of 0 beside another effective one) takes them up first.
    Capabilities raised;
    if (ReadCapabilities(raised)) {
      for (__user_cap_data_struct& set : raised.sets) set.effective = set.permitted;
      WriteCapabilities(raised);
    }
    // The C library applies each change to every thread of the process (there is one).
    if (keepBind) prctl(PR_SET_KEEPCAPS, 1UL, 0UL, 0UL, 0UL);
    if (setgroups(0, nullptr) != 0) return Failed("setgroups", errno);
    if (setresgid(group, group, group) != 0) return Failed("setresgid", errno);
    if (setresuid(user, user, user) != 0) return Failed("setresuid", errno);
    if (keepBind) prctl(PR_SET_KEEPCAPS, 0UL, 0UL, 0UL, 0UL);
  }
  // Capabilities kept through the change of user (SECBIT_NO_SETUID_FIXUP), or held by a
  // user that never was root, go as well; the binder, when one is wanted, keeps one.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0UL, 0UL, 0UL);
  const bool binder = keepBind && StartBinder();
  Capabilities none;
  if (!WriteCapabilities(none)) return Failed("capset", errno);
  // Not one of real, effective and saved may be left at 0, nor a capability in any thread
  // but the binder's one.
  if (AnyIdIsRoot()) return Failed("setresuid", EPERM);
  if (HoldsCapabilities() || AnyTaskPrivileged(binder ? BinderTask() : 0)) return Failed("capset", EPERM);
  return {true, "", 0};
}

}  // namespace sys::privilege
