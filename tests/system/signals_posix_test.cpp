// The one handler of the ending signals: every step given to it runs before the signal
// ends the process as it would have, whatever the order they were given in; an ignored
// signal stays ignored. And which signals the threads the program starts take.
#include "system/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "system/lock.h"
#include "system/thread.h"

namespace {

// The steps run inside a signal handler, where write may be called and stdio may not. Standard
// error is also what EXPECT_EXIT compares with its pattern.
void Say(const char* text, size_t length) {
  ssize_t ignored = write(STDERR_FILENO, text, length);
  (void)ignored;
}
// The length 7 counts the line end but not the closing NUL.
void StepA() { Say("step a\n", 7); }
void StepB() { Say("step b\n", 7); }

struct EndingCase {
  const char* name;
  int signalNumber;
  bool bFirst;  // StepB given before StepA
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingSignal : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingSignal, RunsEveryStepLatestFirstThenEndsByTheSignal) {
  const EndingCase& c = GetParam();
  // The table's -1 stands for SIGRTMIN, which glibc gives through a call at run time and not as a
  // constant.
  const int signalNumber = c.signalNumber < 0 ? SIGRTMIN : c.signalNumber;
  // Steps run in the reverse of the order they were given: with bFirst, B is given first and A
  // second, so A speaks first.
  const char* expected = c.bFirst ? "step a\nstep b\n" : "step b\nstep a\n";
  // The statement runs in a child process, so the signal ends only that one. The _exit(0) is
  // reached only if the signal did not end it, and then KilledBySignal fails.
  EXPECT_EXIT(
      {
        sys::signals::RunBeforeEndingSignals(c.bFirst ? StepB : StepA);
        sys::signals::RunBeforeEndingSignals(c.bFirst ? StepA : StepB);
        raise(signalNumber);
        _exit(0);
      },
      testing::KilledBySignal(signalNumber), expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(EndingCase{"HangUp", SIGHUP, false}, EndingCase{"Interrupt", SIGINT, true},
                                         EndingCase{"Abort", SIGABRT, false}, EndingCase{"RealTime", -1, true},
                                         EndingCase{"BrokenPipe", SIGPIPE, false}, EndingCase{"Fault", SIGSYS, true}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// SIGUSR2 is ignored before the step is given, SIGPIPE after it. Code 7 shows that neither signal
// ended the process, and the pattern "^$" that StepA wrote nothing on the way.
TEST(EndingSignal, IgnoredBeforeOrAfterStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGUSR2, SIG_IGN);
        sys::signals::RunBeforeEndingSignals(StepA);
        sys::signals::IgnoreBrokenPipes();
        raise(SIGUSR2);
        raise(SIGPIPE);
        _exit(7);
      },
      testing::ExitedWithCode(7), "^$");
}

// Atomic because handlers change them. The counting happens in the child of EXPECT_EXIT, so the
// test process's own copies stay 0.
std::atomic<int> stepRuns{0};
std::atomic<int> handlerRuns{0};
void CountStep() { stepRuns.fetch_add(1); }
void CountHandler(int) { handlerRuns.fetch_add(1); }

// The exit code carries both counts, steps as tens and handler calls as ones: 11 is one of each. A
// step run twice would give 21, a lost handler 10. CountHandler returns, so the process goes on to
// its _exit.
TEST(EndingSignal, AStepGivenTwiceRunsOnceBeforeTheHandlerThatWasThere) {
  EXPECT_EXIT(
      {
        signal(SIGUSR1, CountHandler);
        sys::signals::RunBeforeEndingSignals(CountStep);
        sys::signals::RunBeforeEndingSignals(CountStep);
        raise(SIGUSR1);
        _exit(stepRuns.load() * 10 + handlerRuns.load());
      },
      testing::ExitedWithCode(11), "");
}

// What a thread started through system/thread.h blocks, seen from inside it.
struct Blocked {
  // Guards done and mask, which the started thread writes and the test reads.
  sys::Lock lock;
  sys::Condition read;
  bool done = false;
  sigset_t mask;
};

void ReadMask(void* given) {
  auto* blocked = static_cast<Blocked*>(given);
  std::lock_guard<sys::Lock> held(blocked->lock);
  // With a null new set the call changes nothing and only reads the calling thread's mask, so the
  // first argument has no effect.
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked->mask);
  blocked->done = true;
  // Notified while the lock is held: the waiter cannot go on, and the test cannot leave the scope
  // that Blocked lives in, while NotifyAll still uses it.
  blocked->read.NotifyAll();
}

// The thread may have finished before this is called, so done is looked at before the first wait,
// and again after each wake, which may come without a notice.
void WaitForMask(Blocked& blocked) {
  std::lock_guard<sys::Lock> held(blocked.lock);
  while (!blocked.done) blocked.read.Wait(blocked.lock);
}

struct StarterCase {
  const char* name;
  int (*start)(void (*)(void*), void*);
  bool blocksAll;
};

void PrintTo(const StarterCase& c, std::ostream* out) { *out << c.name; }

class StartedThread : public testing::TestWithParam<StarterCase> {};

TEST_P(StartedThread, TakesNeitherTheEndingSignalsNorTheStopRequestWhateverItsCreatorTakes) {
  const StarterCase& c = GetParam();
  sigset_t none, before;
  sigemptyset(&none);
  // A new thread inherits its creator's mask. With the creator's emptied first, whatever ReadMask
  // finds blocked is the starter's own doing.
  pthread_sigmask(SIG_SETMASK, &none, &before);
  Blocked blocked;
  const int error = c.start(ReadMask, &blocked);
  // Put back before the assertion, which leaves the test on failure and would otherwise leave the
  // mask empty for the tests after it.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_EQ(error, 0);
  WaitForMask(blocked);
  for (int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGABRT, SIGRTMIN, SIGRTMAX})
    EXPECT_EQ(sigismember(&blocked.mask, signalNumber), 1) << "signal " << signalNumber;
  // A resize or a continue wakes whichever thread; the binder takes none at all. A broken
  // pipe goes to the thread that writes.
  for (int signalNumber : {SIGPIPE, SIGWINCH, SIGCONT})
    EXPECT_EQ(sigismember(&blocked.mask, signalNumber), c.blocksAll ? 1 : 0) << "signal " << signalNumber;
}

INSTANTIATE_TEST_SUITE_P(Starters, StartedThread,
                         testing::Values(StarterCase{"StartThread", sys::StartThread, false},
                                         StarterCase{"BlockingAllSignals", sys::StartThreadBlockingAllSignals, true}),
                         [](const testing::TestParamInfo<StarterCase>& info) { return info.param.name; });

}  // namespace
