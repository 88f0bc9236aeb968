// Process services over POSIX: pthreads, nanosleep, sigwait for SIGTERM, _exit, setuid.
#include <grp.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "server/process.h"

namespace server::process {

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

bool StartThread(void (*body)()) {
  // A thread's first malloc (the name service behind getpwnam and getnameinfo) would
  // otherwise open an arena of its own: 64 MB reserved and pages resident for good. The
  // threads take turns anyway, so one arena loses nothing.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (ThreadStackBytes > 0) pthread_attr_setstacksize(&attributes, ThreadStackBytes);
  pthread_t thread;
  bool started = pthread_create(&thread, &attributes, RunThreadBody, reinterpret_cast<void*>(body)) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

void SleepMs(int milliseconds) {
  struct timespec remaining {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void WatchForStopRequest(void (*onStop)()) {
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  stopHandler = onStop;
  // Blocked here, and so in every thread started from now on; only the watcher takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  StartThread(WaitForStopSignal);
}

void EndProcess(int exitCode) {
  // Every statement is on its way already; static destructors would race the server.
  _exit(exitCode);
}

void WaitForever() {
  for (;;) pause();
}

bool GiveUpRoot() {
  if (geteuid() != 0) return true;
  struct passwd* nobody = getpwnam("nobody");
  uid_t user = nobody ? nobody->pw_uid : 65534;
  gid_t group = nobody ? nobody->pw_gid : 65534;
  if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) return false;
  return geteuid() != 0 && getuid() != 0;
}

}  // namespace server::process
