// The binder: the one thread that keeps CAP_NET_BIND_SERVICE while a bind is to come.
// It runs nothing but the calls handed to it (RunWithBindPrivilege), one at a time, and
// gives the capability up before it ends; every other thread never holds it after the
// start.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "system/privilege.h"
#include "system/privilege_posix.h"
#include "system/process.h"
#include "system/thread.h"

namespace sys::privilege {

namespace {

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

}  // namespace

// With every signal blocked: it takes none.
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

long BinderTask() {
  pthread_mutex_lock(&binderLock);
  const long task = binderTask;
  pthread_mutex_unlock(&binderLock);
  return task;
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

}  // namespace sys::privilege
