// Privilege over Linux, as found: root in the user and group ids, capabilities read
// from the kernel and from /proc for every task, and the ports that need either.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/privilege.h"
#include "system/privilege_posix.h"

namespace sys::privilege {

namespace {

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

}  // namespace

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

bool MayBindLowPorts() {
  Capabilities capabilities;
  return ReadCapabilities(capabilities) && (capabilities.sets[0].permitted & BindCapabilityBit) != 0;
}

bool HasPrivilege() { return AnyIdIsRoot() || HoldsCapabilities(); }

uint32_t TrustedUser() { return AnyIdIsRoot() ? 0 : getuid(); }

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
