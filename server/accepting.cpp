#include "server/accepting.h"

#include "net/net.h"
#include "server/listening.h"
#include "server/log_line.h"
#include "system/service_notify.h"

namespace server {

namespace {

// The listening socket served first when several have clients waiting.
size_t PreferredSlot = 0;
// Whether accepts fail for a lasting reason now: its line is written once, when it begins.
bool AcceptFailing = false;

}  // namespace

int32_t WaitLimitMs() {
  const int32_t ping = sys::notify::KeepAliveWaitMs();
  const int32_t retry = RetryWaitMs();
  if (ping < 0) return retry;
  return retry < 0 || ping < retry ? ping : retry;
}

size_t SlotToServe(uint32_t ready) {
  size_t slot = PreferredSlot;
  while ((ready & (1U << slot)) == 0) slot = (slot + 1) % MaxListening;
  PreferredSlot = (slot + 1) % MaxListening;
  return slot;
}

void NoteAcceptFailure(const char* lasting) {
  if (lasting == nullptr || AcceptFailing) return;
  AcceptFailing = true;
  // Headless also on standard error (the Windows service's Event Log hears it there).
  TellProblem(text::ShortText("Unable to accept a connection: ") + lasting,
              text::ShortText("cannot accept a connection: ") + lasting, Level::Problem);
}

void NoteAcceptSucceeded() { AcceptFailing = false; }

}  // namespace server
