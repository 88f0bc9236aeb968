// Privilege over Linux: root in the user and group ids, capabilities read from the
// kernel and from /proc for every task, the change to nobody, and the binder, the one
// thread that keeps CAP_NET_BIND_SERVICE while a bind is still to come.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/privilege.h"
#include "system/process.h"
#include "system/thread.h"

namespace sys::privilege {

namespace {

Drop Failed(const char* call, int error) { return {false, call, error}; }

// This thread's capability sets, as the kernel's version 3 interface gives them.
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
};

constexpr unsigned long long BindCapabilityBit = 1ULL << CAP_NET_BIND_SERVICE;

bool ReadCapabilities(Capabilities& capabilities) {
  return syscall(SYS_capget, &capabilities.header, capabilities.sets) == 0;
}

bool WriteCapabilities(Capabilities& capabilities) {
  return syscall(SYS_capset, &capabilities.header, capabilities.sets) == 0;
}

bool AnyIdIsRoot() {
  uid_t users[3] = {0, 0, 0};
  gid_t groups[3] = {0, 0, 0};
  if (getresuid(&users[0], &users[1], &users[2]) != 0 || getresgid(&groups[0], &groups[1], &groups[2]) != 0)
    return true;
  for (int i = 0; i < 3; ++i)
    if (users[i] == 0 || groups[i] == 0) return true;
  gid_t supplementary[64];
  const int count = getgroups(64, supplementary);
  if (count < 0) return true;
  for (int i = 0; i < count; ++i)
    if (supplementary[i] == 0) return true;
  return false;
}

bool HoldsCapabilities() {
  Capabilities capabilities;
  if (!ReadCapabilities(capabilities)) return true;
  for (const __user_cap_data_struct& set : capabilities.sets)
    if (set.permitted != 0 || set.effective != 0) return true;
  // Ambient capabilities are asked one by one; past the last one the kernel knows, EINVAL.
  for (unsigned long capability = 0; capability < 64; ++capability)
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0UL, 0UL) == 1) return true;
  return false;
}

// For a task status file's line: "Uid:"/"Gid:" with an id of 0, or "Cap...:" with a set
// that is not empty.
bool PrivilegedField(const char* line, unsigned long long allowedCapabilities) {
  const bool capabilities = line[0] == 'C';
  const char* field = strchr(line, ':');
  if (field == nullptr) return false;
  ++field;
  for (;;) {
    char* end = nullptr;
    const unsigned long long value = strtoull(field, &end, capabilities ? 16 : 10);
    if (end == field) return false;
    if (capabilities ? (value & ~allowedCapabilities) != 0 : value == 0) return true;
    field = end;
  }
}

// Whether any task (thread) of the process has root in an id or holds a capability, as
// /proc tells; false when /proc cannot be read (this thread has been checked already).
// The task `binder` may hold CAP_NET_BIND_SERVICE in its permitted and effective sets.
bool AnyTaskPrivileged(long binder) {
  // Plain descriptors and buffers on the stack: no heap for a check made once.
  const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return false;
  bool privileged = false;
  alignas(8) char entries[512];
  for (long got; (got = syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0;) {
    for (long offset = 0; offset < got;) {
      const auto* task = reinterpret_cast<const dirent64*>(entries + offset);
      offset += task->d_reclen;
      if (task->d_name[0] == '.') continue;
      char path[64];
      snprintf(path, sizeof path, "/proc/self/task/%.20s/status", task->d_name);
      const int status = open(path, O_RDONLY | O_CLOEXEC);
      if (status < 0) continue;
      char text[2048];  // the fields looked for are in the first kilobyte
      const ssize_t length = read(status, text, sizeof text - 1);
      close(status);
      if (length <= 0) continue;
      text[length] = '\0';
      for (char* line = text; line != nullptr && *line != '\0';) {
        char* end = strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        const bool ids = strncmp(line, "Uid:", 4) == 0 || strncmp(line, "Gid:", 4) == 0;
        const bool held = strncmp(line, "CapPrm:", 7) == 0 || strncmp(line, "CapEff:", 7) == 0;
        const bool sets = held || strncmp(line, "CapAmb:", 7) == 0;
        const bool binding = held && binder != 0 && strtol(task->d_name, nullptr, 10) == binder;
        if ((ids || sets) && PrivilegedField(line, binding ? BindCapabilityBit : 0)) privileged = true;
        line = end != nullptr ? end + 1 : nullptr;
      }
    }
  }
  close(tasks);
  return privileged;
}

// ---- The binder: the one thread that keeps CAP_NET_BIND_SERVICE while a bind is to come.
// It runs nothing but the calls handed to it, one at a time, and gives the capability up
// before it ends; every other thread never holds it after the start.

pthread_mutex_t binderLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t binderChange = PTHREAD_COND_INITIALIZER;
long binderTask = 0;  // its thread id while it runs, 0 once it has ended
bool binderToEnd = false;
void (*binderCall)(void*) = nullptr;
void* binderData = nullptr;

void RunBinder(void*) {
  pthread_mutex_lock(&binderLock);
  binderTask = syscall(SYS_gettid);
  pthread_cond_broadcast(&binderChange);
  for (;;) {
    while (binderCall == nullptr && !binderToEnd) pthread_cond_wait(&binderChange, &binderLock);
    if (binderToEnd) break;
    binderCall(binderData);
    binderCall = nullptr;
    pthread_cond_broadcast(&binderChange);
  }
  Capabilities none;
  if (!WriteCapabilities(none)) {
    // Cannot happen (giving up needs no privilege); if it did, nothing may go on.
    process::TellStandardError("cannot give up CAP_NET_BIND_SERVICE", journal::Level::Failure);
    process::EndProcess(1);
  }
  binderTask = 0;
  pthread_cond_broadcast(&binderChange);
  pthread_mutex_unlock(&binderLock);
}

// With CAP_NET_BIND_SERVICE alone in this thread's permitted and effective sets, starts
// the binder with them (and with every signal blocked: it takes none) and waits until it
// runs; false when it could not.
bool StartBinder() {
  Capabilities bind;
  bind.sets[0].permitted = bind.sets[0].effective = static_cast<uint32_t>(BindCapabilityBit);
  if (!WriteCapabilities(bind)) return false;
  if (sys::StartThreadBlockingAllSignals(RunBinder, nullptr) != 0) return false;
  pthread_mutex_lock(&binderLock);
  while (binderTask == 0) pthread_cond_wait(&binderChange, &binderLock);
  pthread_mutex_unlock(&binderLock);
  return true;
}

bool MayBindLowPorts() {
  Capabilities capabilities;
  return ReadCapabilities(capabilities) && (capabilities.sets[0].permitted & BindCapabilityBit) != 0;
}

// The user and group root changes to.
void Nobody(uid_t& user, gid_t& group) {
  struct passwd* nobody = getpwnam("nobody");
  user = nobody ? nobody->pw_uid : 65534;
  group = nobody ? nobody->pw_gid : 65534;
}

}  // namespace

bool HasPrivilege() { return AnyIdIsRoot() || HoldsCapabilities(); }

uint32_t TrustedUser() { return AnyIdIsRoot() ? 0 : getuid(); }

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
  if (HoldsCapabilities() || AnyTaskPrivileged(binder ? binderTask : 0)) return Failed("capset", EPERM);
  return {true, "", 0};
}

void RunWithBindPrivilege(void (*call)(void*), void* data) {
  pthread_mutex_lock(&binderLock);
  if (binderTask == 0 || binderToEnd) {
    pthread_mutex_unlock(&binderLock);
    call(data);
    return;
  }
  while (binderCall != nullptr) pthread_cond_wait(&binderChange, &binderLock);
  binderCall = call;
  binderData = data;
  pthread_cond_broadcast(&binderChange);
  while (binderCall != nullptr) pthread_cond_wait(&binderChange, &binderLock);
  pthread_mutex_unlock(&binderLock);
}

void GiveUpBindPrivilege() {
  pthread_mutex_lock(&binderLock);
  binderToEnd = true;
  pthread_cond_broadcast(&binderChange);
  while (binderTask != 0) pthread_cond_wait(&binderChange, &binderLock);
  pthread_mutex_unlock(&binderLock);
}

bool PortNeedsPrivilege(uint16_t port) {
  // Hidden from a service that sees only its own part of /proc: the kernel's default then.
  int start = 1024;
  const int file = open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_RDONLY | O_CLOEXEC);
  if (file >= 0) {
    char text[16];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length > 0) {
      text[length] = '\0';
      start = atoi(text);
    }
  }
  return port != 0 && port < start;
}

}  // namespace sys::privilege
