// Starts a program in a mount namespace of its own whose /proc is an empty tmpfs, as a
// container or a sandbox without /proc gives it: without_proc_tool path|descriptor
// root|nobody program arguments... "descriptor" starts it through fexecve, so that the
// path it was started by names /proc too. Needs root; when the namespace cannot be made,
// it says why on standard output and ends with 77.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void Unable(const char* what) {
  printf("%s: %s\n", what, strerror(errno));
  fflush(stdout);
  _exit(77);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: without_proc_tool path|descriptor root|nobody program arguments...\n");
    return 2;
  }
  const bool byDescriptor = strcmp(argv[1], "descriptor") == 0;
  const bool asNobody = strcmp(argv[2], "nobody") == 0;
  if (unshare(CLONE_NEWNS) != 0) Unable("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Unable("mount --make-rprivate /");
  if (mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0) Unable("mount tmpfs /proc");
  const int program = open(argv[3], O_RDONLY | O_CLOEXEC);
  if (program < 0) Unable(argv[3]);
  if (asNobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                   setresuid(65534, 65534, 65534) != 0))
    Unable("becoming nobody");
  if (byDescriptor) fexecve(program, argv + 3, environ);
  else execv(argv[3], argv + 3);
  perror(argv[3]);
  return 127;
}
