// What the files of privilege over Linux share: this thread's capability sets, the
// checks of ids and capabilities (privilege_checks_posix.cpp), and the binder, the one
// thread that keeps CAP_NET_BIND_SERVICE while a bind is still to come
// (privilege_binder_posix.cpp). GiveUpRoot is privilege_posix.cpp's.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sys::privilege {

// This thread's capability sets, as the kernel's version 3 interface gives them.
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
};

constexpr unsigned long long BindCapabilityBit = 1ULL << CAP_NET_BIND_SERVICE;

inline bool ReadCapabilities(Capabilities& capabilities) {
  return syscall(SYS_capget, &capabilities.header, capabilities.sets) == 0;
}

inline bool WriteCapabilities(Capabilities& capabilities) {
  return syscall(SYS_capset, &capabilities.header, capabilities.sets) == 0;
}

// Whether any of this process's user and group ids (real, effective, saved,
// supplementary groups) is root; true when they cannot be read.
bool AnyIdIsRoot();
// Whether this thread holds any capability (permitted, effective or ambient).
bool HoldsCapabilities();
// Whether CAP_NET_BIND_SERVICE is in this thread's permitted set.
bool MayBindLowPorts();
// Whether any task (thread) of the process has root in an id or holds a capability, as
// /proc tells; false when /proc cannot be read (this thread has been checked already).
// The task `binder` may hold CAP_NET_BIND_SERVICE in its permitted and effective sets.
bool AnyTaskPrivileged(long binder);

// With CAP_NET_BIND_SERVICE alone in this thread's permitted and effective sets, starts
// the binder with them and waits until it runs; false when it could not.
bool StartBinder();
// The binder's task (thread) id while it runs, 0 when there is none.
long BinderTask();

}  // namespace sys::privilege
