// The request server's first steps, in the order they must be taken while the process has
// one thread: argument 1, the network, the first bind, the reply file held, root given up.
#include "server/first_steps.h"

#include "console/console.h"
#include "server/arguments.h"
#include "server/listening.h"
#include "server/log_line.h"
#include "server/reply_file.h"
#include "server/request_bounds.h"
#include "server/server_state.h"
#include "server/service_manager.h"
#include "system/clock.h"
#include "system/files.h"
#include "system/privilege.h"
#include "system/process.h"

namespace server {

namespace {

// Argument 1 as a number: its low 16 bits are the port.
void ReadPortArgument(char** arguments) {
  Command.argument1 = text::ShortText(arguments[1]);
  const int32_t number = Command.argument1.Empty() ? 0 : text::NumberOrZero(Command.argument1);
  SetOwnPort(static_cast<uint16_t>(number & 0xFFFF));
}

// Also what wakes the loop: the stop and the lookups' workers raise it from their
// threads, so it is there before any of them. With --parallel, as many descriptors as
// the hard limit allows, for as many connections.
void StartNetwork() {
  FirstSteps.interfaceReady = net::NetStartup() == 0;
  if (FirstSteps.interfaceReady) net::OpenWake(Shared.loopWake);
  if (Command.servingInParallel) FirstSteps.descriptors = sys::process::RaiseDescriptorLimit();
}

// Listening before the active line: a client that connects as soon as it shows must not
// be refused. Passed sockets take the place of the server's own: nothing is bound.
void BindFirst() {
  if (FirstSteps.interfaceReady && !ServingPassed()) OpenListeningSockets(FirstSteps.firstOpened);
}

// Opened while root may still be needed to reach it; read later, without root.
void HoldReplyFileWhilePrivileged() {
  if (sys::privilege::HasPrivilege()) HoldReplyFile(sys::privilege::TrustedUser());
}

// Root goes before anything is served, so a later attempt binds without it. A port below
// 1024 held by another program now can be taken later only with the capability to bind
// it: one thread keeps that alone until every family listens.
void DropRoot() {
  const bool bindLater = FirstSteps.interfaceReady && RetryNeedsPrivilege();
  FirstSteps.rootDrop = sys::privilege::GiveUpRoot(bindLater);
}

[[noreturn]] void EndForRoot() {
  const sys::privilege::Drop& drop = FirstSteps.rootDrop;
  const text::ShortText reason = text::ShortText(drop.failedCall) + ": " + sys::files::ErrorText(drop.error);
  // Where standard error is the journal that has the log line, the line says why itself.
  const bool journalHasIt = JournalHasTheLog(CurrentStreams());
  WriteLogLine(journalHasIt ? text::ShortText("Unable to give up root (") + reason + ") - Relmark ended!"
                            : text::ShortText("Unable to give up root - Relmark ended!"),
               Level::Failure);
  // Outside the statement: putting the terminal back waits for it.
  console::ReleaseConsole();
  // Once the terminal is back: on a terminal, standard error is the screen itself.
  if (!journalHasIt)
    sys::process::TellStandardError((text::ShortText("cannot give up root: ") + reason).View(), Level::Failure);
  sys::process::EndProcess(FailureExitCode);
}

}  // namespace

void PrepareToServe(int argumentCount, char** arguments) {
  if (argumentCount < 1 || AsksForHelp(argumentCount, arguments)) return;
  ReadPortArgument(arguments);
  StartNetwork();
  BindFirst();
  HoldReplyFileWhilePrivileged();
  DropRoot();
}

bool RootGivenUp() { return FirstSteps.rootDrop.done; }

int64_t DescriptorLimit() { return FirstSteps.descriptors; }

bool BeginServing() {
  // A daemon that keeps root must not serve.
  if (!FirstSteps.rootDrop.done) EndForRoot();
  if (!FirstSteps.interfaceReady) {
    // Spelt as the screen has always shown it.
    TellProblem("Unable to initilize TCP/IP Interface!", "cannot start the network interface", Level::Failure);
    // A service manager hears it too, rather than waiting for a start that never comes.
    TellManagerNoNetwork();
    // On, to take the signals for the program that runs on.
    sys::WaitForever();
  }
  // Taking the passed sockets or publishing the server's own.
  if (!net::Passed.refusedCount.Empty())
    WriteLogLine(text::ShortText("Unable to use the sockets passed: LISTEN_FDS=") + net::Passed.refusedCount);
  if (!net::Passed.problem.Empty())
    WriteLogLine(text::ShortText("Unable to use passed ") + net::Passed.problem + " - opening port " +
                     Command.argument1 + " itself",
                 Level::Problem);
  return AfterAttempt(ServingPassed() ? PublishPassed() : PublishListening(FirstSteps.firstOpened));
}

}  // namespace server
