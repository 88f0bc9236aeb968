// Process services: threads, the stop signal, ending, giving up root. Waits and the
// clock are in system/clock.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sys::process {

// Opens /dev/null on each of standard input, output and error that is closed, so that
// no socket or file opened later takes its number (and the log lines with it).
void FillStandardDescriptors();
// Runs `body` on a detached thread of its own: 0, or the error number when none could
// be started.
int StartThread(void (*body)());
// Call first: a stop request that comes before WatchForStopRequest waits for it, so that
// it ends the program in order (the terminal's modes put back) whenever it comes.
void HoldStopRequests();
// From now on a stop request (SIGTERM) runs `onStop` on a thread of its own: 0, or the
// error number when that thread could not be started. Call it before any other thread
// is started, so that none of them takes the signal.
int WatchForStopRequest(void (*onStop)());
[[noreturn]] void EndProcess(int exitCode);
// Ends the process with `exitCode` after `milliseconds`, whatever the other threads are
// blocked in, calling `beforeEnd` first (it must take no lock another thread may hold);
// best effort (nothing happens when no thread can be started).
void EndProcessAfter(int milliseconds, int exitCode, void (*beforeEnd)());
// Started with root in any of its user or group ids, or with any capability, the program
// needs them only to bind: afterwards it runs as nobody (or as the user it was, when no
// id was root) with no capability at all. Capabilities belong to each thread: call it
// while the process has one. Returns false when anything of it is left; does nothing for
// a process that has none.
//
// With `keepBindForLater`, a bind still to come may keep CAP_NET_BIND_SERVICE (root has
// it, a unit may grant it): one thread of its own keeps that one capability and runs
// nothing but the calls RunWithBindPrivilege hands it, until GiveUpBindPrivilege.
bool GiveUpRoot(bool keepBindForLater = false);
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
// Why GiveUpRoot failed, as one line on standard error.
void ReportGiveUpRootFailure();
// `length` bytes onto standard error, as they are. On POSIX it never waits: bytes it has
// no room for now are dropped, and how many lines went so is told before the next.
void WriteStandardError(const char* text, size_t length);
// One line onto standard error in the program's form: "relmark: <problem>" (cut to fit
// 255 bytes).
void TellStandardError(std::string_view problem);

}  // namespace sys::process
