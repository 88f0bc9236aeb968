// The listening sockets: the server's own, opened one family at a time and tried again
// every 10 seconds while a family's port is held, or the ones a service manager passed;
// published for the loop and the stop under one lock, and what came of each attempt told
// in the log, to the service manager (service_manager.h) and, headless, on standard
// error.
#include "server/listening.h"

#include "server/log_line.h"
#include "server/request_bounds.h"
#include "server/server_state.h"
#include "server/service_manager.h"
#include "system/clock.h"
#include "system/privilege.h"

namespace server {

namespace {

// What the server thread alone knows of its own listening sockets.
struct OwnListening {
  uint16_t port = 0;  // as asked for; 0 lets the system choose
  // Failed: not listening yet, tried at the next attempt.
  net::ListenResult result[OwnCount] = {net::ListenResult::Failed, net::ListenResult::Failed};
  bool activeLineWritten = false;
  int64_t retryAtMs = 0;  // when a family that failed is tried again
  // Why the last attempt of each family failed (0: it did not), and the reason last told.
  int error[OwnCount] = {0, 0};
  int errorTold[OwnCount] = {0, 0};
};
OwnListening Own;

// IPv6 on port 0 takes the port IPv4 was given (in this attempt or before), so that both
// families share one port; it waits for IPv4 to have one.
bool PortFor(int slot, const net::Socket (&opened)[OwnCount], uint16_t& port) {
  port = Own.port;
  if (slot == IPv4Slot || port != 0) return true;
  if (Own.result[IPv4Slot] != net::ListenResult::Listening) return false;
  port = net::LocalPort(net::IsValidSocket(opened[IPv4Slot]) ? opened[IPv4Slot] : Shared.listening[IPv4Slot]);
  return true;
}

// One family's bind, made where the capability to bind a low port is, when one thread
// still keeps it for a retry.
struct BindAttempt {
  net::Family family;
  uint16_t port;
  net::Socket opened;
  net::ListenOutcome outcome;
};

void AttemptBind(void* data) {
  BindAttempt& attempt = *static_cast<BindAttempt*>(data);
  const int backlog = Command.servingInParallel ? ParallelListenBacklog : ListenBacklog;
  attempt.outcome = net::OpenListeningSocket(attempt.family, attempt.port, backlog, attempt.opened);
}

// Why a family's bind failed, in the system's words, after its failure line: once until
// the reason changes. Headless, standard error hears it too (unless it is the journal that
// has the log line).
void TellWhy(int slot) {
  if (Own.error[slot] == Own.errorTold[slot]) return;
  Own.errorTold[slot] = Own.error[slot];
  if (Own.error[slot] == 0) return;
  text::ShortText problem = text::ShortText("bind port ") + Command.argument1;
  if (OwnFamilies[slot] == net::Family::IPv6) problem += " for IPv6";
  problem += text::ShortText(": ") + net::ListenErrorText(Own.error[slot]);
  TellProblem(text::ShortText("Unable to ") + problem, text::ShortText("cannot ") + problem, Level::Problem);
}

// The lines after an attempt. IPv4 keeps the lines it always had; IPv6 has its own line
// once IPv4 is served, and none while IPv4 still waits for its port. The service manager
// hears the same: ready once the active line is written, the status after each attempt
// (the first of which counts the service as started).
void WriteListeningLines() {
  if (Own.result[IPv4Slot] == net::ListenResult::Failed) {
    WriteLogLine(text::ShortText("Unable to open port ") + Command.argument1 + " - trying again in 10 seconds!",
                 Level::Problem);
    TellWhy(IPv4Slot);
    TellManagerRetrying();
    return;
  }
  const bool activeBefore = Own.activeLineWritten;
  if (!Own.activeLineWritten) {
    WriteLogLine(text::ShortText("Relmark Server Active - Default port = [") + Command.argument1 + "]");
    Own.activeLineWritten = true;
  }
  // A host without IPv6 is served on IPv4 without a word about it.
  if (Own.result[IPv6Slot] == net::ListenResult::Failed)
    WriteLogLine(text::ShortText("Unable to open port ") + Command.argument1 +
                     " for IPv6 - serving IPv4, trying again in 10 seconds!",
                 Level::Problem);
  TellWhy(IPv6Slot);
  TellManagerServing(!activeBefore, Own.result[IPv6Slot] == net::ListenResult::Failed);
}

}  // namespace

void SetOwnPort(uint16_t port) {
  Own.port = port;
  if (ServingPassed()) Own.result[IPv4Slot] = Own.result[IPv6Slot] = net::ListenResult::Unavailable;
}

bool RetryPending() {
  for (net::ListenResult result : Own.result)
    if (result == net::ListenResult::Failed) return true;
  return false;
}

bool RetryNeedsPrivilege() { return RetryPending() && sys::privilege::PortNeedsPrivilege(Own.port); }

void OpenListeningSockets(net::Socket (&opened)[OwnCount]) {
  for (int slot = 0; slot < OwnCount; ++slot) {
    opened[slot] = net::InvalidSocket;
    if (Own.result[slot] != net::ListenResult::Failed) continue;
    uint16_t port = 0;
    if (!PortFor(slot, opened, port)) continue;
    BindAttempt attempt{OwnFamilies[slot], port, net::InvalidSocket, {}};
    sys::privilege::RunWithBindPrivilege(AttemptBind, &attempt);
    opened[slot] = attempt.opened;
    Own.result[slot] = attempt.outcome.result;
    Own.error[slot] = attempt.outcome.result == net::ListenResult::Failed ? attempt.outcome.error : 0;
  }
}

bool PublishListening(const net::Socket (&opened)[OwnCount]) {
  std::lock_guard<sys::Lock> lock(Shared.lock);
  for (size_t slot = 0; slot < OwnCount; ++slot) {
    if (!net::IsValidSocket(opened[slot])) continue;
    if (Shared.stopBegun) {
      net::NetClose(opened[slot]);
    } else {
      Shared.listening[slot] = opened[slot];
      Shared.listeningAtEnd[slot].store(opened[slot], std::memory_order_release);
    }
  }
  return !Shared.stopBegun;
}

bool PublishPassed() {
  std::lock_guard<sys::Lock> lock(Shared.lock);
  if (Shared.stopBegun) return false;
  for (size_t slot = 0; slot < static_cast<size_t>(net::Passed.count); ++slot) {
    Shared.listening[slot] = net::Passed.sockets[slot];
    Shared.listeningAtEnd[slot].store(net::Passed.sockets[slot], std::memory_order_release);
  }
  return true;
}


bool AfterAttempt(bool published) {
  if (!published) return false;
  WriteListeningLines();
  Own.retryAtMs = sys::NowMs() + BindRetryMs;
  return true;
}

// The attempt after a failure; false once the stop has begun. Once every family listens,
// the capability kept for the retry goes.
bool RetryListening() {
  net::Socket opened[OwnCount];
  OpenListeningSockets(opened);
  if (!RetryPending()) sys::privilege::GiveUpBindPrivilege();
  return AfterAttempt(PublishListening(opened));
}

// How long until the next attempt, or -1 when none is due.
int32_t RetryWaitMs() {
  if (!RetryPending()) return -1;
  const int64_t left = Own.retryAtMs - sys::NowMs();
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

}  // namespace server
