// Process services over POSIX: /dev/null, pthreads, sigwait for SIGTERM, _exit, setuid.
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/clock.h"
#include "system/process.h"

namespace sys::process {

namespace {

// The deepest path of either thread (a reverse lookup through the files and the resolver,
// a console line) touches 16 kB of stack, thread data included; the default of 8 MB
// would be address space reserved for nothing. The sanitizers' redzones and fake frames
// need far more: their builds keep the default.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#elif defined(__has_feature)  // clang
constexpr bool AddressSanitized = __has_feature(address_sanitizer);
#else
constexpr bool AddressSanitized = false;
#endif
constexpr size_t ThreadStackBytes = AddressSanitized ? 0 : 64 * 1024;

sigset_t stopSignals;
void (*stopHandler)() = nullptr;

void* RunThreadBody(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}


void WaitForStopSignal() {
  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  stopHandler();
}

}  // namespace

void FillStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, since those below it are open by now.
    int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != descriptor) close(opened);
  }
}

int StartThread(void (*body)()) {
  // A thread's first malloc (the name service behind getpwnam and getnameinfo) would
  // otherwise open an arena of its own: 64 MB reserved and pages resident for good. The
  // threads take turns anyway, so one arena loses nothing.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (ThreadStackBytes > 0) pthread_attr_setstacksize(&attributes, ThreadStackBytes);
  pthread_t thread;
  error = pthread_create(&thread, &attributes, RunThreadBody, reinterpret_cast<void*>(body));
  pthread_attr_destroy(&attributes);
  return error;
}

int WatchForStopRequest(void (*onStop)()) {
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  stopHandler = onStop;
  // Blocked here, and so in every thread started from now on; only the watcher takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return StartThread(WaitForStopSignal);
}

void EndProcess(int exitCode) {
  // Every statement is on its way already; static destructors would race the server.
  _exit(exitCode);
}

namespace {

// Why GiveUpRoot failed: the call and its error.
const char* failedRootCall = nullptr;
int failedRootError = 0;

bool Failed(const char* call, int error) {
  failedRootCall = call;
  failedRootError = error;
  return false;
}

}  // namespace

bool GiveUpRoot() {
  if (geteuid() != 0) return true;
  struct passwd* nobody = getpwnam("nobody");
  uid_t user = nobody ? nobody->pw_uid : 65534;
  gid_t group = nobody ? nobody->pw_gid : 65534;
  // The C library applies each change to every thread of the process.
  if (setgroups(0, nullptr) != 0) return Failed("setgroups", errno);
  if (setgid(group) != 0) return Failed("setgid", errno);
  if (setuid(user) != 0) return Failed("setuid", errno);
  // Not one of real, effective and saved may be left at 0.
  uid_t users[3];
  gid_t groups[3];
  if (getresuid(&users[0], &users[1], &users[2]) != 0) return Failed("getresuid", errno);
  if (getresgid(&groups[0], &groups[1], &groups[2]) != 0) return Failed("getresgid", errno);
  for (int i = 0; i < 3; ++i)
    if (users[i] == 0 || groups[i] == 0) return Failed("setuid", EPERM);
  return true;
}

void ReportGiveUpRootFailure() {
  if (failedRootCall == nullptr) return;
  char line[160];
  int length = snprintf(line, sizeof line, "relmark: cannot give up root: %s: %s\n", failedRootCall,
                        strerror(failedRootError));
  if (length <= 0) return;
  size_t count = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
  ssize_t ignored = write(STDERR_FILENO, line, count);
  (void)ignored;
}

}  // namespace sys::process
